/*
 * Checks how a collected inventory becomes JSON text and how it is sent as a client message. The
 * document tests compare the whole text, so member order and omitted members count as much as
 * values. The upload test runs one channel through a failed collection, a successful one and a
 * closed receiver, in that order.
 */
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "engine/inventory_upload.hpp"
#include "engine_harness.hpp"

using namespace corvane;
using namespace corvane::testing;

TEST(InventoryDocument, WritesSortedMembersAndLeavesOutWhatWasNotCollected) {
    Inventory inventory;
    inventory.os = "Debian 12";
    inventory.cpu = "Xeon";
    inventory.hostname = "estacao";
    inventory.ram_gb = 16;
    inventory.ram_used_gb = 3;
    inventory.collected_at = 1700000000;
    // "Editor" has only a name, so its empty strings and missing size must vanish from the JSON,
    // while "Suite" keeps all six members.
    inventory.software = {{"Editor", "", "", "", "", std::nullopt}, {"Suite", "2.1", "ACME", "GPL", "2024-01-02", 120}};
    EXPECT_EQ(write_json(inventory_document(inventory)),
              R"({"collectedAt":1700000000,"cpu":"Xeon","disks":[],"hostname":"estacao","os":"Debian 12",)"
              R"("ramGb":16,"ramUsedGb":3,"software":[{"name":"Editor"},{"installDate":"2024-01-02",)"
              R"("license":"GPL","name":"Suite","publisher":"ACME","sizeMb":120,"version":"2.1"}]})");

    // An empty list is still written as [], unlike details, which appears only once it is set.
    inventory.software.clear();
    inventory.disks = {{"/", 100, 40}};
    inventory.details = Json{{"gpu", "x"}};
    EXPECT_EQ(write_json(inventory_document(inventory)),
              R"({"collectedAt":1700000000,"cpu":"Xeon","details":{"gpu":"x"},)"
              R"("disks":[{"drive":"/","freeGb":40,"totalGb":100}],"hostname":"estacao","os":"Debian 12",)"
              R"("ramGb":16,"ramUsedGb":3,"software":[]})");
}

TEST(InventoryUpload, SendsNothingWhenTheCollectionFailsOrTheConnectionIsGone) {
    EngineHarness h;
    AgentTokenSlot slot(std::string("tok"));
    auto [tx, rx] = make_channel<std::optional<ClientMessage>>(4);

    h.services.collect_inventory = [](std::uint64_t) -> Inventory { throw std::runtime_error("falhou"); };
    h.runtime.block_on(upload_inventory(tx, slot, h.services));
    EXPECT_FALSE(rx.try_recv());

    std::uint64_t seen_time = 0;
    h.services.collect_inventory = [&](std::uint64_t at) {
        seen_time = at;
        return Inventory{};
    };
    h.runtime.block_on(upload_inventory(tx, slot, h.services));
    auto sent = rx.try_recv();
    // The outer optional says whether a message was waiting, the inner one is the channel's own
    // element type; both must hold a value before the message is read.
    ASSERT_TRUE(sent && *sent);
    EXPECT_EQ(std::get<ClientMessage::DeviceInventory>((*sent)->value).agent_token, "tok");
    EXPECT_GT(seen_time, 1600000000u);

    rx.close();
    h.runtime.block_on(upload_inventory(tx, slot, h.services));  // completes without error
}
