#pragma once
// The main window's view: the welcome when no game is open, else the open
// game's sections. It holds the window's state, runs the work queue one
// action at a time in the background, watches the game folder and asks
// for a quiet look every 45 seconds.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/games/games.h"
#include "app/compare/compare.h"
#include "app/dialogs/leaving.h"
#include "app/kept/kept.h"
#include "app/live/live.h"
#include "app/live/team.h"
#include "app/mute/mute.h"
#include "app/server/cache.h"
#include "app/ui/clock.h"
#include "app/ui/dialog.h"
#include "app/ui/executor.h"
#include "app/ui/reuse.h"
#include "app/ui/screen.h"
#include "app/views/setup/setup.h"
#include "app/window/news.h"
#include "app/window/keys.h"
#include "app/window/listeners.h"
#include "app/window/opener.h"
#include "app/window/previews.h"
#include "app/window/view_host.h"
#include "app/window/shared.h"
#include "app/window/state.h"
#include "app/window/watcher.h"
#include "app/work/presence.h"
#include "app/work/views.h"
#include "app/work/work.h"

namespace tarnel::app::window {

// How the window reaches the core and the system; tests replace each.
struct Services {
  ui::Executor& executor;
  ui::Clock& clock;
  // Runs one action through the core and looks afterwards (blocking).
  std::function<work::Outcome(const std::filesystem::path&, const work::Action&, work::Follow)> run = &work::run_with;
  // Of touched candidates, those that hold unsaved changes.
  std::function<std::vector<std::string>(const std::filesystem::path&, std::vector<std::string>)> unsaved =
      &work::unsaved_among;
  std::function<kept::Kept(const std::filesystem::path&, const kept::Kept::Early&,
                           const kept::Kept::Early&)>
      find_kept =
          [](const std::filesystem::path& game, const kept::Kept::Early& tracked,
             const kept::Kept::Early& late) { return kept::Kept::find(game, tracked, late); };
  std::function<bool(const std::filesystem::path&)> on_ossel = &kept::on_ossel;
  // Starts the engine cache server for a folder; the callbacks run on its
  // thread. Gives the flag that stops it.
  std::function<std::shared_ptr<std::atomic<bool>>(const std::filesystem::path&,
                                                   std::function<void(std::string_view)>,
                                                   std::function<void(std::optional<work::Problem>)>)>
      serve_cache = [](const std::filesystem::path& folder, auto line, auto end) {
        return server::serve_cache(folder, false, std::move(line), std::move(end));
      };
  std::function<work::Or<std::vector<verbs::versions::Changed>>(const std::filesystem::path&)> compare_work =
      &work::compare_work;
  // Whether the folder is watched with inotify.
  bool watch = true;
  // The live line of a hosted game: the game's coordination-server client
  // and the line opened with it; what this computer tells on it; and
  // whether a file is one that cannot be combined line by line.
  std::function<std::shared_ptr<const tolva_client::Tolva>(const std::filesystem::path&)> tolva = &work::tolva;
  std::function<live::Line(std::shared_ptr<const tolva_client::Tolva>, live::Hear)> open_line = &live::Line::open;
  std::function<work::Or<std::optional<tolva_client::Presence>>(const std::filesystem::path&)> presence_here =
      &work::presence_here;
  std::function<bool(const std::filesystem::path&, std::string_view)> is_whole = &work::is_whole;
  // Whether notifications are muted, and where that is kept; none: never.
  mute::Mute* mute = nullptr;
  // The set-up panel's calls; none: the window has no set-up panel.
  std::optional<views::setup::Calls> set_up{};
  // The previews of the window's files for a game folder (or none); none
  // here: the files show their kinds' icons.
  std::function<std::unique_ptr<PreviewCache>(ui::Executor&, std::optional<std::filesystem::path>)> previews{};
};

class Companion final : public ui::View {
 public:
  struct Hooks {
    // Something to show changed: ask for a frame.
    std::function<void()> redraw{};
    // Ask the person for a game folder; the answer comes to `switch_to`.
    std::function<void()> pick_folder{};
    // Quit the application (Ctrl+Q).
    std::function<void()> quit{};
    // The window's title changed.
    std::function<void(const std::string&)> title{};
    // Put the window in front.
    std::function<void()> front{};
    // Show a path in the file manager (selected when `reveal`, else opened).
    std::function<void(const std::filesystem::path&, bool reveal)> show_path{};
    // Put text on the clipboard.
    std::function<void(std::string_view)> copy{};
    // Show desktop notifications, and whether the person muted them.
    std::function<void(const std::vector<Notice>&)> notify{};
    std::function<bool()> muted{};

    // Remove the window at once, asking nothing ("Quit anyway").
    std::function<void()> leave{};
    // Open a web address in the browser.
    // Open a web address in the browser; false when none could be opened.
    std::function<bool(const std::string&)> open_address{};
    // Ask the person for files (files only, several at once, with a
    // prompt); nothing when they cancel.
    std::function<void(std::string prompt, std::function<void(std::vector<std::filesystem::path>)>)> choose_files{};
    // Ask the person for a folder (folders only, one choice, with a
    // prompt); none when they cancel.
    std::function<void(std::string prompt, std::function<void(std::optional<std::filesystem::path>)>)>
        choose_folder{};
  };

  Companion(std::optional<std::filesystem::path> folder, games::Games games, Hooks hooks, Services services);
  ~Companion() override;
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  ui::Element render() override;
  void handle(const ui::Event& event) override;

  const State& state() const { return state_; }
  const games::Games& games() const { return games_; }
  const std::optional<std::filesystem::path>& folder() const { return state_.folder; }
  std::string title() const;
  // The window is at least this wide: two columns.
  static constexpr int kWide = 900;
  void set_width(int width);

  // The work queue. A request is taken only while the queue is empty and
  // nothing but a look or a claim runs; otherwise it is dropped.
  void run_in_turn(std::optional<std::string> asked_by, std::vector<work::Action> actions);
  bool is_running_from(std::string_view id) const { return state_.asked_by && *state_.asked_by == id; }
  void look_on_its_own();
  // The 45-second look: only a redraw while the live line is up and nothing
  // asked for a look.
  void look_if_idle();
  // The last dialog closed: a look skipped while one was open runs now.
  void dialogs_closed();
  // Files the watcher saw changed (game-relative).
  void edited(const std::vector<std::string>& names);
  // Another game folder (or none); refused while work other than a look or
  // a claim runs or waits.
  bool switch_to(std::optional<std::filesystem::path> folder);
  // What quitting would cut short, as an activity word; none when nothing.
  std::optional<std::string> unfinished() const;
  // The answer to a request to close the window.
  bool may_close();
  void done_with(std::string_view word);
  // Shows a game-relative path in the file manager: the file, else the
  // nearest folder above it that exists.
  void show_in_folder(std::string_view relative);
  // Switches the engine cache on, or off (or puts its ended card away).
  void toggle_cache();
  // The live line's state, as its events tell it.
  void line_is_up(bool up);

  // The look-over of an agent's work, as the ship dialog opens: a fresh one
  // when the last look names the agent, and its comparison started.
  void begin_look_over();
  // Compares the work again for the look-over, when there is one.
  void go_through_again();
  // Files of the game changed: the look-over, if shown, no longer matches.
  void stirred();
  void set_looked(bool looked);

  // What the watcher saw, on the UI thread.
  void seen(Seen seen);
  // Paths seen and not yet taken into a batch.
  const std::deque<std::filesystem::path>& waiting_paths() const { return pending_paths_; }
  // The watcher's next wait, and its watch count (0 when unwatched).
  ui::Millis watch_wait() const { return watch_wait_; }
  std::size_t watches() const;

  // The body between header and footer.
  ui::Element draw_body(bool wide) const;

  // The live line and what it hears and tells.
  void listen();
  void heard(live::Heard heard);
  // Works out this computer's presence in the background and tells it.
  void tell_unsaved();
  void unsaved_is(std::optional<tolva_client::Presence> now);
  // Works out who is near this user's files again, and tells what is new.
  void reckon();
  // Rows for the near entries whose file is among `paths`, spelled as there.
  std::vector<Shared> near_files(const std::vector<std::string>& paths) const;
  ui::Element draw_near(const live::Near& near, std::size_t index) const;
  // The first four near entries, and how many more; none when nobody is near.
  std::optional<ui::Element> draw_near_list() const;
  // Notifications, unless the person muted them.
  void post_news(const std::vector<Notice>& notices) const;

  // The dialogs over the window, and one opener for each. Each opener acts
  // only when its dialog may open now (see its rule) and does nothing
  // otherwise.
  const ui::DialogLayer& dialog_layer() const { return dialogs_; }
  // The ship dialog, wide when an agent's work must be looked over;
  // `release_wanted` when opened from the release panel.
  void ask_to_ship(bool release_wanted);
  void ship();
  void set_release_too(bool release_too);
  // The release dialog, or the ship dialog when unshipped work comes first.
  void release();
  void start_release();
  void mirror();
  void mirror_to();
  void stop_mirroring();
  // A confirmation: while idle, an alert whose OK queues the action under
  // the asking id.
  void ask(dialogs::Confirm confirm);
  void back_out();
  void take_back(std::string asked_by, std::size_t ship);
  void let_go(std::optional<std::string> asked_by, const dialogs::Hold& hold);
  void put_back(std::size_t channel);
  void bring_back(const std::string& path, const std::string& version);
  // A dialog's task begins: its activity word holds the window open.
  void busy_with(std::string word);
  // A joined game's folder, opened; a problem the join met stays shown
  // with the offer to fetch its large files again.
  void open_joined(const std::filesystem::path& folder, std::optional<work::Problem> problem);
  // The release panel, as the body places it.
  ui::Element draw_releases() const;
  // The look-over panel, when the last look names an agent.
  std::optional<ui::Element> draw_look_over() const;
  // The window's height, for the look-over's comparison box.
  void set_height(int height) { height_ = height; }

  // The window's frame: the title bar with its games menu, and the footer.
  ui::Element draw_header() const;
  ui::Element draw_games() const;
  ui::Element draw_footer() const;
  // The person's avatar in the title bar: their GitHub picture once the
  // set-up has it, else their initials.
  ui::Element draw_avatar() const;
  // The width the page last told.
  int width() const { return width_; }

  // One of the six window actions, as its keystroke asks; each acts only
  // when its guard holds.
  void act(keys::Action action);
  // The window's operations that buttons, menus and keys share.
  void save(const std::string& asked_by);
  void pick_game_folder();
  void new_game();
  void join_game();
  void forget_game();
  void toggle_mute();
  void toggle_gutter();
  void open_file(const std::string& path, const std::string& version);
  // The clash dialog for the last look's clashing file `row`; nothing for
  // a row the look does not list.
  void open_clash(std::size_t row);
  void hold_in_scene(std::optional<std::string> path);
  void let_go_own(const std::string& target);
  // Files to hold, chosen in the system's file chooser while idle; the
  // chosen ones are held under the button id "hold".
  void pick_files_to_hold();
  void took_picked(const std::vector<std::filesystem::path>& paths);
  void show_game_folder();
  void open_address(const std::string& address);
  // The games menu's engine cache entry: on when off, off when on; an
  // ended run is put away and started again.
  void toggle_cache_entry();
  // Opens one of the dialogs over the window, when its rule lets it. Every
  // dialog opened or asked for is listed in `dialogs_asked`, in order.
  void open_dialog(Opening opening);
  const std::vector<Opening>& dialogs_asked() const { return dialogs_asked_; }
  // The views shown over the window, lowest first.
  void show_view(std::shared_ptr<views::DialogView> view);
  void close_view(const views::DialogView& view);
  const std::vector<std::shared_ptr<views::DialogView>>& views_shown() const;
  // The window as its views reach it.
  views::Host& host() { return host_; }
  // The set-up panel it holds, which views that sign in drive; none when
  // the window was made without one.
  const std::shared_ptr<views::setup::SetUp>& set_up() const { return set_up_; }
  // The window came to the front.
  void became_active();
  // The window's previews, which its file rows and dialogs ask.
  PreviewCache& previews() const { return *previews_; }
  // The PNG bytes of a picture the page shows, by its number.
  std::optional<std::string> image_png(std::string_view name) const { return previews_->png(name); }

 private:
  friend class ViewHost;
  // The openers of the views, one file each group: each opens its dialog
  // when its rule lets it, and gives false for a kind that is not its own.
  bool open_file_view(const Opening& opening);
  bool open_hold_view(const Opening& opening);
  bool open_account_view(const Opening& opening);
  bool open_game_view(const Opening& opening);
  // Of the game dialogs, joining, moving and playing.
  bool open_join_view(const Opening& opening);
  // The set-up panel: made with the window, told of each outcome and of
  // each switch, drawn at the top of the content while it has something
  // to say.
  void make_set_up();
  void tell_set_up(bool key_refused);
  void turn_set_up();
  void set_up_changed();
  std::optional<ui::Element> draw_set_up() const;
  // Whether this folder needs the set-up panel, before the panel's own
  // say (it also shows while it is opened from the menu or busy).
  bool set_up_wanted() const;
  bool set_up_event(const ui::Event& event);
  bool view_event(const ui::Event& event);
  using Alive = std::weak_ptr<int>;
  bool free() const;
  void redraw() const;
  void look_first();
  void next();
  void finish(const work::Action& action, work::Outcome outcome);
  void took_releases(work::Outcome& outcome);
  void after_work();
  void claim_touched();
  void queue_quiet_timer();
  void press(const std::string& id);
  void typed(const ui::Event& event);
  void put_away_result();
  void drop_cache();
  void empty_used_input(const work::Action& action);
  void took_look_over(std::uint64_t generation, std::uint64_t run,
                      work::Or<std::vector<verbs::versions::Changed>> compared);

  // News and presence from an outcome being applied.
  void tell_news(const work::Outcome& outcome);
  void seed();
  void took_line(std::uint64_t line_generation, live::Line line);
  void tell_near(std::vector<live::Near> fresh);

  // Watching: the watcher and its batches.
  void watch();
  void start_batch_wait();
  void took_stir(const std::filesystem::path& first);
  void take_batch();

  // Drawing.
  ui::Element draw_welcome() const;
  ui::Element draw_problem() const;
  ui::Element draw_other_version() const;
  ui::Element draw_waiting() const;
  ui::Element draw_said() const;
  ui::Element draw_stranger() const;
  ui::Element draw_clash() const;
  // `side` (":2" this one's, ":3" the teammate's) of clashing file `path`.
  ui::Element clash_side(const std::string& id, const std::string& side, const std::string& path,
                         const std::string& label) const;
  ui::Element draw_behind() const;
  ui::Element draw_work() const;
  ui::Element draw_begin() const;
  ui::Element draw_team() const;
  ui::Element draw_held() const;
  ui::Element draw_move() const;
  ui::Element draw_connect() const;
  ui::Element draw_cache() const;
  ui::Element draw_shipped() const;
  ui::Element draw_files(const std::string& key, const std::vector<std::string>& files) const;
  ui::Element draw_files(const FileList& list) const;
  // The menu a right-click on file `path`'s element `id` opens; what it
  // offers about holds comes from `status`, none without one.
  ui::Element file_menu(const std::string& id, const std::string& path,
                        const verbs::Status* status) const;
  ui::Element draw_start() const;
  // The frame's own clicks; false when the id is none of them.
  bool press_frame(const std::string& id);
  // The view a listener made while drawing acts on when it is clicked; a
  // click is never handled during a drawing.
  Companion* listener_self() const { return const_cast<Companion*>(this); }
  bool is_key(const ui::Event& event);
  ui::Element work_button(const std::string& id, const std::string& label, const char* style) const;
  // A row of a long list: drawn again only when `key`, which spells out
  // everything it shows, changed since the last frame.
  ui::Element reused(const std::string& slot, const ui::Key& key, const std::function<ui::Element()>& draw) const;
  bool idle() const { return free(); }

  // Dialogs: the events they take, and what the window draws over itself.
  bool dialog_event(const ui::Event& event);
  ui::Element with_dialogs(ui::Element root) const;
  void open_leaving(std::string word);
  void close_leaving();
  void queue_confirmed(const dialogs::Confirm& confirm);

  State state_;
  games::Games games_;
  Hooks hooks_;
  Services services_;
  int width_ = 0;
  int height_ = 900;
  ui::DialogLayer dialogs_;
  std::optional<std::uint64_t> leaving_dialog_;
  // The ship dialog's serial while one was opened: the look-over lives only
  // while it stands.
  std::optional<std::uint64_t> ship_dialog_;
  // The look-over's line comparison, made again when its comparison changes.
  std::unique_ptr<compare::Lines> look_over_lines_;
  std::vector<Opening> dialogs_asked_;
  // Before the views that ask it, so that it goes after them.
  std::unique_ptr<PreviewCache> previews_;
  std::shared_ptr<void> previews_seen_;
  // Moves on with every preview that arrives and every look (after which the
  // cache may let go of pictures no row asked for again), so that rows kept
  // from an earlier frame are drawn again with their files' pictures.
  std::uint64_t previews_turn_ = 0;
  ViewHost host_{*this};
  // After the host it reaches the window through, so that it goes first.
  std::shared_ptr<views::setup::SetUp> set_up_;
  ui::Subscription set_up_changes_;
  struct Shown {
    std::uint64_t serial = 0;
    std::shared_ptr<views::DialogView> view;
  };
  std::vector<Shown> shown_;
  mutable std::vector<std::shared_ptr<views::DialogView>> shown_views_;
  // What a click on an element of the last frame does, by element id: the
  // values it needs are those of the frame it landed on.
  mutable Listeners listeners_;
  // The long lists' rows as last drawn, with the listeners drawn with them.
  mutable ui::Reuse<std::shared_ptr<const Listeners::Map>> rows_;
  ui::Timer quiet_timer_;

  std::shared_ptr<Watcher> watcher_;
  std::optional<kept::Kept> kept_;
  std::deque<std::filesystem::path> pending_paths_;
  enum class Watching { Idle, Waiting, Working } watching_ = Watching::Idle;
  ui::Millis watch_wait_{1000};
  ui::Timer watch_timer_;

  live::Line line_;
  // The live line's and the cache server's threads post through this; it is closed as the window
  // goes, so that nothing posts into an executor that may end after it.
  struct Ear {
    std::mutex lock;
    ui::Executor* executor = nullptr;
    void post(std::function<void()> step);
    void close();
  };
  std::shared_ptr<Ear> ear_ = std::make_shared<Ear>();

  // Late results hold this weakly: a window gone finds nothing to change.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tarnel::app::window
