#pragma once
// The inventory of an enrolled computer, sent on the host task's connection as "device:inventory".

#include <optional>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "engine/agent_token_slot.hpp"
#include "engine/engine_services.hpp"
#include "platform/inventory.hpp"
#include "transport/signal_messages.hpp"

namespace corvane {

// The "inventory" member of "device:inventory": a tree, so its keys are written in sorted order.
Json inventory_document(const Inventory& inventory);

// Runs the collector on the blocking pool with the current Unix time; none when it fails.
Task<std::optional<Inventory>> collect_inventory_task(const EngineServices& services);

// Without an agent token does nothing; otherwise collects and sends. Reports nothing to anyone.
Task<void> upload_inventory(const Sender<std::optional<ClientMessage>>& commands, const AgentTokenSlot& token_slot,
                            const EngineServices& services);

}  // namespace corvane
