/*
 * Collects this computer's inventory off the task's thread, turns it into JSON and queues it on
 * the connection with the agent token. Each step can stop the upload quietly: no token, no
 * collector, or a collector that fails or throws.
 */
#include "engine/inventory_upload.hpp"

#include "core/runtime.hpp"
#include <chrono>


namespace corvane {

Json inventory_document(const Inventory& inventory) {
    Json doc = Json::object();
    doc["collectedAt"] = inventory.collected_at;
    doc["cpu"] = inventory.cpu;
    // Absent values are left out rather than written as null or empty strings, here and in the
    // software entries.
    if (!inventory.details.is_null()) doc["details"] = inventory.details;
    Json disks = Json::array();
    for (const auto& disk : inventory.disks)
        disks.push_back(Json{{"drive", disk.drive}, {"freeGb", disk.free_gb}, {"totalGb", disk.total_gb}});
    doc["disks"] = std::move(disks);
    doc["hostname"] = inventory.hostname;
    doc["os"] = inventory.os;
    doc["ramGb"] = inventory.ram_gb;
    doc["ramUsedGb"] = inventory.ram_used_gb;
    Json software = Json::array();
    for (const auto& entry : inventory.software) {
        Json item = Json::object();
        item["name"] = entry.name;
        if (!entry.version.empty()) item["version"] = entry.version;
        if (!entry.publisher.empty()) item["publisher"] = entry.publisher;
        if (!entry.license.empty()) item["license"] = entry.license;
        if (!entry.install_date.empty()) item["installDate"] = entry.install_date;
        // Tests presence, not value, so a size of 0 is still written.
        if (entry.size_mb) item["sizeMb"] = *entry.size_mb;
        software.push_back(std::move(item));
    }
    doc["software"] = std::move(software);
    return doc;
}

Task<std::optional<Inventory>> collect_inventory_task(const EngineServices& services) {
    // Copied so that the closure run on the pool holds no reference to services.
    auto collect = services.collect_inventory;
    if (!collect) co_return std::nullopt;
    try {
        auto work = [collect]() -> std::optional<Inventory> {
            auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
            // A clock set before 1970 gives 0; cast directly, -5 would become
            // 18446744073709551611.
            return collect(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
        };
        co_return co_await run_blocking(*services.blocking_pool, std::move(work));
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<void> upload_inventory(const Sender<std::optional<ClientMessage>>& commands, const AgentTokenSlot& token_slot,
                            const EngineServices& services) {
    // Read before the collection, so a computer that is not enrolled is spared the work.
    auto token = token_slot.get();
    if (!token) co_return;
    auto inventory = co_await collect_inventory_task(services);
    if (!inventory) co_return;
    std::optional<ClientMessage> message = ClientMessage::DeviceInventory{*token, inventory_document(*inventory)};
    co_await commands.send(std::move(message));
}

}  // namespace corvane
