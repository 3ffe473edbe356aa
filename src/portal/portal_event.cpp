/*
 * Passes a task's event to the interface and calls its repaint when one is set.
 */
#include "portal/portal_event.hpp"

namespace corvane {

void post_portal_event(const PortalEventSink& sink, PortalEvent event) { (void)sink.events.try_send(std::move(event)); }

void request_repaint(const PortalEventSink& sink) {
    if (sink.repaint) sink.repaint();
}

}  // namespace corvane
