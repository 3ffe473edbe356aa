// The device list's search rule and its card grid.

#include <gtest/gtest.h>

#include "app/device_list.hpp"

namespace corvane::testing {
namespace {

using app::DeviceCardModel;

DeviceCardModel model(std::string code, std::string name, std::optional<std::string> group = std::nullopt,
                      std::optional<std::string> company = std::nullopt, std::string detail = "") {
    DeviceCardModel m;
    m.code = std::move(code);
    m.name = std::move(name);
    m.group = std::move(group);
    m.company = std::move(company);
    m.detail = std::move(detail);
    m.status = "Online";
    m.saved_name = "sala";  // neither status nor saved name is searched
    return m;
}

TEST(DeviceSearch, Table) {
    struct Case {
        std::string_view query;
        DeviceCardModel model;
        bool matches;
    };
    const Case cases[] = {
        {"", model("111222333", "PC"), true},
        {"   \t ", model("111222333", "PC"), true},
        // Digits with white space between them are one digit query, looked up in the code only.
        {"123 456", model("912345600", "PC"), true},
        {"123 456", model("000000000", "PC 123456"), false},
        {" 222 ", model("111222333", "PC"), true},
        {"123456", model("", "123456"), false},
        // Text queries: any case (Unicode), white space as typed.
        {"sala 12", model("111222333", "SALA 12 Térreo"), true},
        {"sala 12", model("111222333", "Sala  12"), false},
        {"ÉLISE", model("1", "notebook élise"), true},
        {"financeiro", model("1", "PC", "Financeiro"), true},
        {"acme", model("1", "PC", std::nullopt, "ACME Ltda"), true},
        {"há 3", model("1", "PC", std::nullopt, std::nullopt, "acessado há 3 min"), true},
        {"online", model("1", "PC"), false},
        {"sala", model("1", "PC"), false},
        // Arabic-Indic digits are not digits: searched as text.
        {"١٢٣", model("123123123", "PC"), false},
        {"١٢٣", model("1", "PC ١٢٣"), true},
        // A digit among letters makes a text query.
        {"pc1", model("111111111", "PC1"), true},
        {"pc1", model("111111111", "PC"), false},
        // Unicode white space around the query is trimmed (U+00A0, U+2003).
        {"\u00a0123\u2003", model("012300000", "PC"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::match_device_search(c.model, c.query), c.matches) << "query '" << c.query << "' name '"
                                                                          << c.model.name << "'";
    }
}

TEST(DeviceSearch, CardColumns) {
    struct Case {
        float width;
        int columns;
    };
    const Case cases[] = {{0, 1}, {251, 1}, {515, 1}, {516, 2}, {779, 2}, {780, 3}, {1200, 4}};
    for (const auto& c : cases) EXPECT_EQ(app::card_columns(c.width), c.columns) << c.width;
}

}  // namespace
}  // namespace corvane::testing
