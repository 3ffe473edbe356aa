// The session's timers and feedback: the capture status, the pointer re-send, and the one-second tick
// with the audio and input-agent texts, the guest's watchdog and ICE restart, the host's network
// grading and the end of a session whose peer stays unreachable.

#include "core/log.hpp"
#include "engine/session_shared.hpp"

namespace corvane {

namespace {

// Moves the queued texts into a local list while the lock is held and posts them after it is
// released, so an audio thread that wants to report a failure waits only for the queue reads.
// Without an audio status object there is nothing to drain.
void drain_audio_texts(SessionShared& shared) {
    if (!shared.audio_status) return;
    std::vector<std::string> texts;
    {
        std::lock_guard lock(shared.audio_status->mutex);
        while (auto text = shared.audio_status->texts.try_recv()) texts.push_back(std::move(*text));
    }
    // Each text gets its own notice; switching the microphone off again for a second text changes
    // nothing.
    for (auto& text : texts) {
        post_notice(shared, std::move(text), NoticeLevel::Error);
        switch_microphone_off(shared);
        post_audio_state(shared);
    }
}

// Needs both a running agent and its error slot, and posts at most one notice per tick.
void report_agent_error(SessionShared& shared) {
    if (!shared.input_agent || !shared.input_agent->last_error) return;
    if (auto text = shared.input_agent->last_error->take())
        post_notice(shared, fill(session_text::remote_control_unavailable, *text), NoticeLevel::Error);
}

Task<void> restart_ice_now(SessionShared& shared) {
    // Stamped before the attempt, so a failed restart also counts towards ICE_RESTART_MIN_GAP.
    shared.last_ice_restart = shared.now();
    auto restarted = co_await restart_ice(shared.peer);
    if (!restarted) {
        post_notice(shared, fill(session_text::recovery_failed, format_rtc_error(restarted.error())), NoticeLevel::Error);
        co_return;
    }
    // The other side learns of a restart only from a new offer with fresh ICE credentials, so the
    // offer is made after restart_ice and then signalled. A failure in either step posts a notice
    // and sends nothing.
    auto offer = co_await create_local_description(shared.peer);
    if (!offer) {
        post_notice(shared, fill(session_text::recovery_failed, format_rtc_error(offer.error())), NoticeLevel::Error);
        co_return;
    }
    append_log_line("conexão: reinício do ICE");
    Json payload = {{"description", std::move(*offer)}};
    co_await send_signal(shared, std::move(payload));
    post_notice(shared, std::string(session_text::reconnecting), NoticeLevel::Info);
}

Task<void> guest_checks(SessionShared& shared, SupervisionState& state) {
    // Both checks below judge the same instant.
    const Instant now = shared.now();
    if (watchdog_due(now, state.loop_start, shared.remote_video_seen, state.watchdog_posted)) {
        // The flag makes this a one-time notice: a tick exactly 18 s after the loop start posts
        // nothing, the one at 19 s posts, later ones stay silent.
        state.watchdog_posted = true;
        post_notice(shared, std::string(session_text::screen_overdue), NoticeLevel::Error);
    }
    switch (ice_restart_step(now, shared.ice_restart_at, shared.last_ice_restart)) {
        case RestartStep::NotDue:
            break;
        case RestartStep::Postpone:
            // Example: the last restart was at 100 s and the next is due at 108 s. Only 8 s have
            // passed, so it moves to 113 s; 13 s is still under the 15 s gap, so it moves to 118 s
            // and starts there.
            shared.ice_restart_at = now + ICE_RESTART_RETRY;
            break;
        case RestartStep::Start:
            // Without the reset the same due time would be found again on later ticks and start
            // another restart once the gap is over.
            shared.ice_restart_at.reset();
            co_await restart_ice_now(shared);
            break;
    }
}

// The receiver reports about the screen video: entries of other streams say nothing of it.
const RemoteInboundStatistics* video_report(const RtcStatistics& statistics) {
    // The first video entry is taken; null tells the caller to leave the grade as it is.
    for (const auto& entry : statistics.remote_inbound) {
        if (entry.kind == "video") return &entry;
    }
    return nullptr;
}

Task<void> grade_network(SessionShared& shared, SupervisionState& state) {
    const Instant now = shared.now();
    if (!quality_check_due(now, state.last_quality_check)) co_return;
    // Set before the read, so a read that fails or brings no video report also waits a full
    // interval.
    state.last_quality_check = now;
    auto statistics = co_await read_statistics(shared.peer);
    if (!statistics) co_return;
    const RemoteInboundStatistics* report = video_report(*statistics);
    if (report == nullptr) co_return;
    // The profile follows the smoothed grade, which falls at once but needs three better readings
    // to rise a step; the round-trip time stored next is the raw reading.
    shared.quality.update(grade_reading(report->fraction_lost, report->round_trip_time));
    shared.video_control->round_trip_ms.store(round_trip_ms(report->round_trip_time));
    shared.video_control->auto_profile.store(auto_profile_of(shared.quality.quality));
    // The grade and profile are kept up to date in any case; only the text depends on
    // remote_profile being 0.
    if (shared.video_control->remote_profile.load() == 0)
        post_event(shared, SessionEvent::DetailText{quality_detail_text(shared.quality.quality, report->round_trip_time)});
}

}  // namespace

// The flag is what the session reports, the atomic is what the audio side reads; both must change
// together, and the flag changes even when no audio exists.
void switch_microphone_off(SessionShared& shared) {
    shared.microphone_on = false;
    if (shared.audio) shared.audio->control().microphone.store(false);
}

Task<void> handle_capture_status(SessionShared& shared, media::VideoStatus status) {
    if (auto* failed = std::get_if<media::VideoStatus::Failed>(&status.value)) {
        post_event(shared, SessionEvent::ScreenStatus{std::string(session_text::capture_waiting), false});
        post_notice(shared, fill(session_text::capture_failed, failed->text), NoticeLevel::Error);
        co_return;
    }
    // std::get throws if the status is neither Failed nor Source, so a new alternative needs its
    // own branch above.
    const auto& source = std::get<media::VideoStatus::Source>(status.value);
    const media::DisplayInfo& display = source.display;
    shared.display_rect = DisplayRect{display.x, display.y, display.width, display.height};
    shared.display_index = display.index;
    shared.display_count = static_cast<std::int32_t>(source.display_count);
    // A running agent must learn the new rectangle; try_send does not wait, and its result is
    // ignored.
    if (shared.input_agent) (void)shared.input_agent->commands.try_send(InputCommand::SetDisplay{shared.display_rect});
    post_event(shared, SessionEvent::ScreenStatus{screen_status_text(display.name, display.index, source.display_count,
                                                                     display.width, display.height, source.backend),
                                                  true});
    const auto index = static_cast<std::uint32_t>(display.index);
    post_event(shared, SessionEvent::ScreenInfo{index, source.display_count});
    // The guest is told the same index and count as the local interface; the session goes on if
    // the message cannot be sent.
    ControlMessage info = ControlMessage::ScreenInfo{index, source.display_count};
    (void)co_await send_control_message(shared, std::move(info));
}

Task<void> resend_pointer(SessionShared& shared) {
    // Cleared even when no text is pending: a deadline left in the past would make the main loop
    // find the pointer timer due on every pass.
    shared.pointer_deadline.reset();
    // std::exchange leaves the optional empty, which a plain move would not, so one position is
    // re-sent only once.
    if (auto text = std::exchange(shared.pending_pointer, std::nullopt))
        (void)co_await send_channel_text(shared.peer, std::string(CONTROL_CHANNEL_LABEL), std::move(*text));
}

Task<std::optional<std::string>> supervision_tick(SessionShared& shared, SupervisionState& state) {
    drain_audio_texts(shared);
    report_agent_error(shared);
    if (shared.role == SessionRole::Guest) co_await guest_checks(shared, state);
    // Before the screen track exists there is no screen video for the guest to report on.
    if (shared.role == SessionRole::Host && shared.screen_started) co_await grade_network(shared, state);
    // A peer that stays unreachable must not leave this side's session (and the host's input agent)
    // running for ever.
    if (shared.connection_lost_since && shared.now() - *shared.connection_lost_since >= PEER_LOST_LIMIT) {
        // Lost at 100 s, the session ends with the first tick at or after 160 s. The service is
        // told before the reason goes back to the main loop, which then stops.
        post_notice(shared, std::string(session_text::peer_lost), NoticeLevel::Error);
        co_await send_session_end(shared.signal);
        co_return std::string(session_text::peer_lost_reason);
    }
    co_return std::nullopt;
}

}  // namespace corvane
