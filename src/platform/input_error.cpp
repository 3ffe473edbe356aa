/*
 * Writes the user's text for an input failure, appending so that whatever the sink already holds
 * is kept.
 */
#include "platform/input_error.hpp"

namespace corvane {

void input_error_text(const InputError& error, std::string& sink) {
    switch (error.kind) {
        case InputError::Kind::Unsupported:
            sink += "a injeção nativa de teclado e mouse não está disponível nesta plataforma";
            return;
        case InputError::Kind::Wayland:
            sink += "esta sessão Linux usa Wayland; o controle remoto só funciona em uma sessão X11";
            return;
        case InputError::Kind::Other:
            // The detail stands alone here, as it is already a whole message; a Rejected detail
            // needs the prefix below to make sense.
            sink += error.detail;
            return;
        case InputError::Kind::Rejected:
            sink += "o sistema recusou o evento de entrada: ";
            sink += error.detail;
            return;
    }
}

}  // namespace corvane
