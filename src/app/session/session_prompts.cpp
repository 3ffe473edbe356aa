// The prompts of the open session: text copied on the other computer, and a file it sends.

#include "app/dialogs/dialog_window.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/widgets.hpp"
#include "app/prompt_texts.hpp"
#include "app/screens.hpp"
#include "app/session/received_files.hpp"
#include "app/text_rules.hpp"
#include "platform/folders.hpp"

namespace corvane::app {

namespace {

constexpr std::size_t preview_chars = 240;

// Needs clipboard_offer to be set, as show_session_prompts checks. The sentence gives the length
// of the whole text while the card shows its first preview_chars: a text of 1000 characters is
// announced as 1000, previewed to 240, and copied whole.
void show_incoming_text_prompt(ClientApp& app, SessionView& view) {
    const std::string& text = *view.clipboard_offer;
    bool done = false;
    begin_dialog_window(prompt_text::text_kicker, prompt_text::text_title);
    kit::wrapped_label(fill_placeholder(prompt_text::text_line, std::to_string(utf8_length(text))));
    kit::space(6);
    kit::CardLook look;
    look.fill = colors::page;
    look.radius = 6;
    look.padding_x = 8;
    look.padding_y = 8;
    kit::begin_card(look, dialog_content_width());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kit::card_content_width());
    kit::label(first_chars(text, preview_chars), FontFace::Mono, 11, colors::ink);
    ImGui::PopTextWrapPos();
    kit::end_card();
    kit::space(10);
    // Refusing just drops the offer; no command goes to the session.
    if (kit::button(prompt_text::refuse)) done = true;
    ImGui::SameLine();
    if (kit::button(prompt_text::copy_text, ImVec2(0, 0), kit::confirm_look(true))) {
        const auto copied = app.clipboard().set_text(text);
        if (copied) {
            app.set_status(std::string(prompt_text::text_copied), NoticeLevel::Success);
        } else {
            app.set_status(copied.error(), NoticeLevel::Error);
        }
        done = true;
    }
    end_dialog_window();
    // text refers to the string inside clipboard_offer, so the offer is cleared after its last
    // use. A failed copy closes the prompt too, leaving the error in the status.
    if (done) view.clipboard_offer.reset();
}

// The buttons just record a choice, and it is acted on after end_dialog_window, so every path, the
// early returns included, leaves the window closed. Until a button is pressed the offer stays and
// the prompt is drawn again.
void show_incoming_file_prompt(ClientApp& app, SessionView& view) {
    const FileOffer& offer = *view.file_offer;
    enum class Choice { Undecided, Refuse, Save, Choose } choice = Choice::Undecided;
    begin_dialog_window(prompt_text::file_kicker, prompt_text::file_title);
    kit::wrapped_label(fill_placeholder(prompt_text::file_line, offer.file_name, file_size_text(offer.size)));
    kit::space(10);
    if (kit::button(prompt_text::refuse)) choice = Choice::Refuse;
    ImGui::SameLine();
    if (kit::button(prompt_text::choose_place)) choice = Choice::Choose;
    ImGui::SameLine();
    if (kit::button(prompt_text::save_downloads, ImVec2(0, 0), kit::confirm_look(true))) choice = Choice::Save;
    end_dialog_window();

    switch (choice) {
        case Choice::Undecided: return;
        case Choice::Choose: {
            // The offer is moved out before the reset destroys it, since its strings go on to the
            // engine. No DecideFile is sent on this path; the engine gets the session, the
            // transfer and the events channel instead.
            FileOffer taken = std::move(*view.file_offer);
            view.file_offer.reset();
            app.engine().choose_save_path(view.session_id, std::move(taken.transfer_id), std::move(taken.file_name),
                                          app.engine_events_tx);
            return;
        }
        // A DecideFile without a path refuses the transfer; one with a path accepts it and says
        // where to save.
        case Choice::Refuse: view.send(SessionCommand::DecideFile{offer.transfer_id, std::nullopt}); break;
        case Choice::Save:
            view.send(SessionCommand::DecideFile{offer.transfer_id, unique_download_path(downloads_dir(), offer.file_name)});
            break;
    }
    view.file_offer.reset();
}

}  // namespace

void show_session_prompts(ClientApp& app) {
    if (!app.session) return;
    // One prompt shows at a time and text goes first: a file offer that is also waiting appears
    // once the text offer has been answered.
    if (app.session->clipboard_offer) {
        show_incoming_text_prompt(app, *app.session);
    } else if (app.session->file_offer) {
        show_incoming_file_prompt(app, *app.session);
    }
}

}  // namespace corvane::app
