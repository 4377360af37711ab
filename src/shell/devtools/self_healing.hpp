#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/content_recovery.hpp"
#include "shell/devtools/client.hpp"

// Keeps the player on screen while the browser runs: a content process (renderer) that ended or
// stopped answering, and a player frame that never shows the player, are repaired here without
// ending the browser. Everything it knows comes from the browser's own protocol reports (target
// crashes, committed frames, answers to trivial evaluations); nothing a page sends counts.
namespace glow::devtools {

struct SelfHealingHost {
    std::shared_ptr<Client> client;
    config::PlayerAddress player;
    std::string start_url;
    // Ends the engine with this failure (too many content-process deaths).
    std::function<void(std::string)> give_up;
    // Ends one of the browser's processes by the id the browser reported for it.
    std::function<void(long pid)> end_process;
    // One whole line, line feed included, for standard error.
    std::function<void(std::string_view)> report;
};

class SelfHealing : public std::enable_shared_from_this<SelfHealing> {
public:
    static std::shared_ptr<SelfHealing> create(asio::any_io_executor executor, SelfHealingHost host);

    // Asks the browser for target-crash reports and starts probing. Call before the first page is
    // attached (events are seen from then on).
    void start();
    // Every event of the client goes here.
    void handle(const Event& event);

    // The interception each page and frame session asks for (a Fetch.enable pattern): the answer
    // for a document of the player origin, which this class lets through or keeps off the screen.
    static Json fetch_pattern(const config::PlayerAddress& player);

private:
    SelfHealing(asio::any_io_executor executor, SelfHealingHost host);

    using Clock = std::chrono::steady_clock;

    struct Target {
        std::string target_id;
        std::optional<Clock::time_point> probe_sent;  // unanswered since
        bool answered = false;                        // since its content last (re)started
    };

    void on_attached(const Event& event);
    void on_frame_navigated(const Event& event);
    void on_response_paused(const Event& event);
    void content_ended(const std::string& reason);
    void player_missing(const std::string& why);
    void player_back();
    void show_away_background(bool away);
    void arm_check(recovery::Millis delay);
    asio::awaitable<void> check();
    void check_ended(bool answered);
    void show_start_page();
    asio::awaitable<void> navigate();
    void arm_load_deadline();
    double draw();
    asio::awaitable<void> probe_loop();
    asio::awaitable<void> probe(std::string session, Clock::time_point sent);
    // The content of every target starts afresh: its probes start over, with the starting limit.
    void restart_probes();
    asio::awaitable<void> end_hung_content(recovery::Millis limit);
    [[nodiscard]] bool ours(std::string_view target_id) const;

    asio::any_io_executor executor_;
    SelfHealingHost host_;
    std::map<std::string, Target> sessions_;  // attached pages and frames, by session
    std::string page_session_;
    std::string top_frame_;
    std::string player_frame_;  // the start page's frame
    bool player_shown_ = false;
    bool ending_hung_content_ = false;
    bool gave_up_ = false;
    recovery::DeathCount deaths_;
    // Failed attempts; every start page gets the full load allowance from its commit on.
    recovery::PlayerWatch watch_;
    recovery::ReturnWatch returns_;
    asio::steady_timer load_deadline_;
    asio::steady_timer check_timer_;
    asio::steady_timer return_timer_;
    unsigned check_generation_ = 0;  // a check that outlived its timeout is ignored when it ends
    bool check_in_flight_ = false;
    std::minstd_rand jitter_source_;
};

}  // namespace glow::devtools
