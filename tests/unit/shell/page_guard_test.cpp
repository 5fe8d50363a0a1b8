#include "shell/page_guard.hpp"

#include <gtest/gtest.h>

namespace qvl::shell {
namespace {

using namespace std::chrono_literals;
using A = DialogAnswer;

struct FakeClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000s;
  PageGuard::Clock clock() {
    return [this] { return now; };
  }
};

// Shows one dialog and answers it at once, as a player would.
A show_and_answer(PageGuard& guard, DialogKind kind = DialogKind::script) {
  A answer = guard.dialog_requested(kind);
  if (answer == A::show) guard.dialog_closed();
  return answer;
}

TEST(PageGuard, AFewDialogsWithinTenSecondsThenCancelledUnseenUntilTheOldestIsTenSecondsOld) {
  FakeClock t;
  PageGuard guard(true, t.clock());
  EXPECT_EQ(show_and_answer(guard), A::show);
  t.now += 4s;
  EXPECT_EQ(show_and_answer(guard, DialogKind::authentication), A::show);
  EXPECT_EQ(show_and_answer(guard, DialogKind::leave_page), A::show);
  // A loop: hundreds more, all answered unseen, none counted.
  for (int i = 0; i < 500; ++i) EXPECT_EQ(show_and_answer(guard), A::cancel_unseen);
  EXPECT_FALSE(guard.dialog_open());
  t.now += 5s + 999ms;  // 9.999 s after the first
  EXPECT_EQ(show_and_answer(guard), A::cancel_unseen);
  t.now += 1ms;  // the first is 10 s old
  EXPECT_EQ(show_and_answer(guard), A::show);
  EXPECT_EQ(show_and_answer(guard), A::cancel_unseen);
  t.now += 4s;  // the two at +4 s are 10 s old
  EXPECT_EQ(show_and_answer(guard), A::show);
  EXPECT_EQ(show_and_answer(guard), A::show);
  EXPECT_EQ(show_and_answer(guard), A::cancel_unseen);
}

TEST(PageGuard, OneDialogAtATime) {
  FakeClock t;
  PageGuard guard(true, t.clock());
  EXPECT_EQ(guard.dialog_requested(DialogKind::script), A::show);
  EXPECT_TRUE(guard.dialog_open());
  EXPECT_EQ(guard.dialog_requested(DialogKind::authentication), A::cancel_unseen);
  EXPECT_EQ(guard.dialog_requested(DialogKind::script), A::cancel_unseen);
  guard.dialog_closed();
  EXPECT_EQ(guard.dialog_requested(DialogKind::script), A::show);
}

TEST(PageGuard, TheLaunchersOwnViewNeverShowsADialogNorPrints) {
  FakeClock t;
  PageGuard guard(false, t.clock());
  for (auto kind : {DialogKind::script, DialogKind::leave_page, DialogKind::authentication})
    EXPECT_EQ(guard.dialog_requested(kind), A::cancel_unseen);
  guard.player_input();
  EXPECT_FALSE(guard.print_requested());
  EXPECT_FALSE(guard.dialog_open());
}

TEST(PageGuard, NoDialogOfThePageHoldsAMoveOfTheLauncher) {
  struct Case {
    const char* what;
    void (*after_move)(PageGuard&);
    std::chrono::milliseconds later;
    A leave_prompt;
  };
  const Case cases[] = {
      {"right after the move", [](PageGuard&) {}, 0ms, A::leave_unseen},
      {"with a dialog still open",
       [](PageGuard& g) { (void)g.dialog_requested(DialogKind::script); }, 0ms, A::leave_unseen},
      {"after the rate limit is used up",
       [](PageGuard& g) {
         for (int i = 0; i < 10; ++i) (void)show_and_answer(g);
       },
       0ms, A::leave_unseen},
      {"4.999 s after the move", [](PageGuard&) {}, 4999ms, A::leave_unseen},
      {"5 s after the move", [](PageGuard&) {}, 5000ms, A::show},
      {"once the new load started", [](PageGuard& g) { g.load_started(); }, 0ms, A::show},
      {"once the player acted in the page", [](PageGuard& g) { g.player_input(); }, 0ms, A::show},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock t;
    PageGuard guard(true, t.clock());
    guard.launcher_moves();
    c.after_move(guard);
    t.now += c.later;
    EXPECT_EQ(guard.dialog_requested(DialogKind::leave_page), c.leave_prompt);
  }
  // Every other dialog the page opens before the move happens is cancelled unseen, uncounted,
  // for at most five seconds.
  FakeClock t;
  PageGuard guard(true, t.clock());
  guard.launcher_moves();
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(guard.dialog_requested(DialogKind::script), A::cancel_unseen);
    EXPECT_EQ(guard.dialog_requested(DialogKind::authentication), A::cancel_unseen);
  }
  t.now += 4999ms;
  EXPECT_EQ(guard.dialog_requested(DialogKind::script), A::cancel_unseen);
  t.now += 1ms;
  EXPECT_EQ(show_and_answer(guard), A::show);
  EXPECT_EQ(show_and_answer(guard, DialogKind::leave_page), A::show);
  EXPECT_EQ(show_and_answer(guard), A::show);
  EXPECT_EQ(show_and_answer(guard), A::cancel_unseen) << "the limit counts only shown dialogs";
}

TEST(PageGuard, PrintOnlyInAnswerToARecentClickOrKeyAndOneAtATime) {
  FakeClock t;
  PageGuard guard(true, t.clock());
  EXPECT_FALSE(guard.print_requested()) << "no input yet";
  guard.player_input();
  t.now += 2s;  // exactly the gesture's lifetime
  EXPECT_TRUE(guard.print_requested());
  EXPECT_TRUE(guard.print_open());
  guard.player_input();
  EXPECT_FALSE(guard.print_requested()) << "one print dialog at a time";
  guard.print_closed();
  EXPECT_FALSE(guard.print_requested()) << "the gesture was spent on the refused request";
  guard.player_input();
  EXPECT_TRUE(guard.print_requested());
  guard.print_closed();
  EXPECT_FALSE(guard.print_requested()) << "one print per gesture";
  guard.player_input();
  t.now += 2001ms;
  EXPECT_FALSE(guard.print_requested()) << "too long after the click";
  guard.player_input();
  t.now -= 1s;  // a clock that went back never makes a gesture fresh
  EXPECT_FALSE(guard.print_requested());
  EXPECT_FALSE(guard.print_open());
}

TEST(PageGuard, PrintingDoesNotUseUpTheDialogLimit) {
  FakeClock t;
  PageGuard guard(true, t.clock());
  for (int i = 0; i < 5; ++i) {
    guard.player_input();
    EXPECT_TRUE(guard.print_requested());
    guard.print_closed();
  }
  EXPECT_EQ(guard.dialog_requested(DialogKind::script), A::show);
}

TEST(PageTextToShow, CutAtTheCharacterOrLineLimitNeverInsideACharacter) {
  const std::string ellipsis = "\u2026";
  const std::string eacute = "\u00e9", bengali = "\u0995", emoji = "\U0001F600";
  struct Case {
    std::string text;
    std::size_t max_chars, max_lines;
    std::string shown;
  };
  const Case cases[] = {
      {"", 4, 3, ""},
      {"abcd", 4, 3, "abcd"},  // at the limit of 4 characters
      {"abcde", 4, 3, "abcd" + ellipsis},
      {eacute + eacute + bengali + emoji, 4, 3, eacute + eacute + bengali + emoji},
      {eacute + eacute + bengali + emoji + "x", 4, 3, eacute + eacute + bengali + emoji + ellipsis},
      {"a\nb\nc", 100, 3, "a\nb\nc"},                // 3 lines, the limit
      {"a\nb\nc\nd", 100, 3, "a\nb\nc" + ellipsis},  // the third break would open a fourth
      {"\n\n\n\n", 100, 3, "\n\n" + ellipsis},
      {"a\nb\nc", 4, 3, "a\nb\n" + ellipsis},  // line breaks are characters too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(page_text_to_show(c.text, c.max_chars, c.max_lines), c.shown);
  }
  // The defaults: a thousand characters, twenty lines.
  EXPECT_EQ(page_text_to_show(std::string(100000, 'x')), std::string(1000, 'x') + ellipsis);
  std::string tall;
  for (int i = 0; i < 5000; ++i) tall += "x\n";
  std::string twenty;
  for (int i = 0; i < 19; ++i) twenty += "x\n";
  EXPECT_EQ(page_text_to_show(tall), twenty + "x" + ellipsis);
}

TEST(PageTextToShow, EveryLineBreakTheToolkitHonoursCountsAndIsShownAsALineFeed) {
  const std::string ellipsis = "\u2026";
  struct Case {
    const char* what;
    std::string line_break;
  };
  const Case cases[] = {
      {"LF", "\n"},   {"CR", "\r"},      {"CR LF", "\r\n"}, {"VT", "\v"},
      {"FF", "\f"},   {"NEL", "\u0085"}, {"LS", "\u2028"},  {"PS", "\u2029"},
      {"FS", "\x1c"}, {"GS", "\x1d"},    {"RS", "\x1e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Three lines fit a limit of three and are shown with line feeds.
    EXPECT_EQ(page_text_to_show("a" + c.line_break + "b" + c.line_break + "c", 100, 3), "a\nb\nc");
    // The third break would open a fourth line.
    EXPECT_EQ(page_text_to_show("a" + c.line_break + "b" + c.line_break + "c" + c.line_break + "d",
                                100, 3),
              "a\nb\nc" + ellipsis);
    // 900 lines, as a page makes them, end at the default twenty.
    std::string tall = "x";
    for (int i = 0; i < 900; ++i) tall += c.line_break + "x";
    std::string twenty = "x";
    for (int i = 0; i < 19; ++i) twenty += "\nx";
    EXPECT_EQ(page_text_to_show(tall), twenty + ellipsis);
    // A break is one character, whatever its bytes.
    EXPECT_EQ(page_text_to_show("ab" + c.line_break + "cd", 4, 3), "ab\nc" + ellipsis);
  }
  // CR LF is one break, while LF CR and CR CR are two.
  EXPECT_EQ(page_text_to_show("a\r\n\r\nb", 100, 3), "a\n\nb");
  EXPECT_EQ(page_text_to_show("a\n\rb", 100, 2), "a\n" + ellipsis);
  EXPECT_EQ(page_text_to_show("a\r\rb", 100, 2), "a\n" + ellipsis);
  // Characters that only look like breaks are text: the next-line characters of other
  // encodings, a lone byte of a separator, the tab.
  EXPECT_EQ(page_text_to_show("a\xe2\x80\x27"
                              "b\tc",
                              100, 1),
            "a\xe2\x80\x27"
            "b\tc");
  // A realm of 60 KB without a break is cut at the character limit; the toolkit wraps the rest.
  EXPECT_EQ(page_text_to_show(std::string(60000, 'W')), std::string(1000, 'W') + ellipsis);
}

TEST(DialogPlace, NothingOnScreenWithoutTheWindowAndNothingPutThereWhileAnotherProgramHasTheKeys) {
  using P = DialogPlace;
  struct Case {
    const char* what;
    LauncherWindow window;
    bool on_screen;
    P place;
    bool attention;  // with the dialog as it is placed
  };
  const Case cases[] = {
      {"hidden to the tray, waiting", {false, false}, false, P::waiting, false},
      {"hidden with the dialog on screen", {false, false}, true, P::waiting, false},
      {"hidden yet active (the focus is late)", {false, true}, false, P::waiting, false},
      {"shown, another program has the keys", {true, false}, false, P::waiting, true},
      {"shown, the player is back", {true, true}, false, P::on_screen, false},
      {"on screen, the player went to another program", {true, false}, true, P::on_screen, false},
      {"on screen, the player is here", {true, true}, true, P::on_screen, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const P place = dialog_place(c.window, c.on_screen);
    EXPECT_EQ(place, c.place);
    EXPECT_EQ(asks_attention(c.window, place == P::waiting), c.attention);
  }
  EXPECT_FALSE(asks_attention({true, false}, false)) << "nothing waits";
}

}  // namespace
}  // namespace qvl::shell
