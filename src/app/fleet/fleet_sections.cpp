/*
 * Sorts the fleet's devices into the sections to be drawn and keeps the result between frames.
 * fleet_sections indexes the devices by group id in one walk, then goes through the groups in
 * order, and add_section turns each group's devices into models and filters them. The index holds
 * views and pointers into the fleet, so the fleet must not change during the call.
 * FleetSectionsCache repeats this work only when its key differs.
 */
#include "app/fleet/fleet_sections.hpp"

#include <unordered_map>

#include "app/fleet/fleet_screen.hpp"
#include "app/kit/colors.hpp"
#include "platform/unicode_text.hpp"

namespace corvane::app {

namespace {

DeviceCardModel fleet_device_model(const Device& device, const std::optional<std::string>& group,
                                   std::string_view company) {
    DeviceCardModel model;
    model.code = device.code.value_or("");
    model.name = device.name;
    // Any value other than 1 counts as offline.
    model.online = device.online == 1;
    model.status = model.online ? fleet_text::online : fleet_text::offline;
    model.colour = model.online ? colors::green : colors::muted;
    model.detail = device.os.value_or("");
    model.group = group;
    if (!company.empty()) model.company = std::string(company);
    model.has_code = device.code.has_value();
    return model;
}

void add_section(std::vector<FleetSection>& sections, const std::vector<const Device*>& devices, const std::string& title,
                 bool grouped, std::string_view company, const DeviceSearch& search) {
    FleetSection section;
    // Devices without a group get no group in their model, although their section does have a
    // title.
    const std::optional<std::string> group = grouped ? std::optional<std::string>(title) : std::nullopt;
    for (const Device* device : devices) {
        auto model = fleet_device_model(*device, group, company);
        // The search runs on the finished model, not on the portal's record.
        if (search.matches(model)) section.models.push_back(std::move(model));
    }
    if (section.models.empty()) return;
    // Counts the models that passed the search: a group of 12 devices with 3 matches shows 3.
    section.header = upper_case(title) + "  ·  " + std::to_string(section.models.size());
    sections.push_back(std::move(section));
}

}  // namespace

std::vector<FleetSection> fleet_sections(const Fleet& fleet, std::string_view manager_company, std::string_view search) {
    // The devices of each group id, in the order received; one walk over them all.
    std::unordered_map<std::string_view, std::vector<const Device*>> by_group;
    std::vector<const Device*> ungrouped;
    for (const auto& device : fleet.devices) {
        if (device.group_id) {
            by_group[*device.group_id].push_back(&device);
        } else {
            ungrouped.push_back(&device);
        }
    }
    std::vector<FleetSection> sections;
    const DeviceSearch query(search);
    for (const auto& group : fleet.groups) {
        // A group given twice lists its devices twice, as each of its sections does.
        const auto found = by_group.find(group.id);
        if (found != by_group.end()) add_section(sections, found->second, group.name, true, manager_company, query);
    }
    add_section(sections, ungrouped, std::string(fleet_text::no_group), false, manager_company, query);
    return sections;
}

const std::vector<FleetSection>& FleetSectionsCache::sections(const Fleet& fleet, std::string_view manager_company,
                                                               std::string_view search) {
    // The fleet is known by the addresses and sizes of its lists, not by their contents. A new
    // fleet could land at the same addresses with the same sizes, so forget() must be called
    // whenever the fleet is replaced or edited. Company and search are copied because the caller's
    // text can change.
    Key key{fleet.devices.data(), fleet.devices.size(), fleet.groups.data(), fleet.groups.size(),
            std::string(manager_company), std::string(search)};
    // An unset key equals no key, so the first call, and the first one after forget(), builds.
    if (key_ != key) {
        sections_ = fleet_sections(fleet, manager_company, search);
        // Stored only after the build, so if building throws, the old key still matches the old
        // sections.
        key_ = std::move(key);
        ++builds_;
    }
    return sections_;
}

}  // namespace corvane::app
