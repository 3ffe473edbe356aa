#pragma once
// The fleet's devices as the Fleet screen lists them: one section per portal group, in the order
// received, and a last one for devices without a group, each with the models passing the search.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/device_list.hpp"
#include "portal/portal_records.hpp"

namespace corvane::app {

// One section as drawn: its header ("TITLE  ·  N") and the models passing the search. Sections
// without models are left out.
struct FleetSection {
    std::string header;
    std::vector<DeviceCardModel> models;
};

std::vector<FleetSection> fleet_sections(const Fleet& fleet, std::string_view manager_company, std::string_view search);

// The sections kept from frame to frame: built again only when the fleet, the manager's company or
// the search changed, not every frame (a fleet of tens of thousands of devices takes milliseconds).
class FleetSectionsCache {
public:
    const std::vector<FleetSection>& sections(const Fleet& fleet, std::string_view manager_company,
                                              std::string_view search);
    // A new fleet arrived, or the fleet was dropped.
    void forget() { key_.reset(); }
    // How many times the sections were built so far.
    std::size_t builds() const { return builds_; }

private:
    struct Key {
        const void* devices = nullptr;
        std::size_t device_count = 0;
        const void* groups = nullptr;
        std::size_t group_count = 0;
        std::string company;
        std::string search;
        bool operator==(const Key&) const = default;
    };
    std::optional<Key> key_;
    std::vector<FleetSection> sections_;
    std::size_t builds_ = 0;
};

}  // namespace corvane::app
