// The order report window on real widgets against velmora-sandbox: the
// checks before a query, the query thread end to end (rows and counters equal
// to what the sandbox generated), the counters as filters, keyword and PID
// filters, the chart and the export read back.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/app_context.h"
#include "net/account_client.h"
#include "net/session_client.h"
#include "platform/fake_env.h"
#include "qt_app.h"
#include "sandbox/sandbox_clock.h"
#include "support/order_lines.h"
#include "support/recording_views.h"
#include "support/report_reader.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"
#include "ui/order_report_model.h"
#include "ui/order_report_wnd.h"

namespace velmora {
namespace {

// A Wednesday afternoon in Beijing.
const int64_t kNow = UnixFromLocalTime(LocalTime{2026, 5, 20, 14, 0, 0, 0, 3});

// Records the boxes; a warning waits for `hold` when it is set, as a user
// who has not yet pressed OK.
class HoldingPrompter : public RecordingPrompter {
 public:
  // Records the box first and then blocks the calling thread until hold is set. A default
  // shared_future is not valid, so without a hold the warning returns at once.
  void Warning(const std::string& title, const std::string& text) override {
    RecordingPrompter::Warning(title, text);
    if (hold.valid()) hold.wait();
  }
  std::shared_future<void> hold;
};

class OrderReportWndTest : public ::testing::Test {
 protected:
  // The data folder, registry file and services file are set through environment variables, and
  // the fake clock is fixed at kNow, all before InitializeAppContext. The sandbox follows that
  // clock. A real login and RefreshSession leave the session authorised before the window is
  // created.
  void SetUp() override {
    TestApplication();
    ResetAppForTest();
    SandboxOptions options = SandboxFixture::DefaultOptions();
    // 2000 lines a day makes the one-day query return more than 1000 rows, which the export test
    // asserts.
    options.daily_lines = 2000;
    sandbox_ = std::make_unique<SandboxFixture>(options);
    data_var_ = std::make_unique<ScopedEnvVar>("VELMORA_DATA_DIR", dir_.File("data/"));
    services_var_ = std::make_unique<ScopedEnvVar>("VELMORA_SERVICES", sandbox_->services_file());
    registry_var_ = std::make_unique<ScopedEnvVar>("VELMORA_REGISTRY_FILE", dir_.File("reg"));
    env_ = std::make_unique<FakeEnv>(LocalTimeFromUnix(kNow));
    sandbox_->FollowClock(*env_);
    AppContext& app = App();
    app.env = env_.get();
    InitializeAppContext(app, "velmora-test");
    RecordingLoginView view;
    ASSERT_TRUE(
        RunLoginAttempt(view, prompter_, LoginInput{kAuthorisedUser.mobile, "demo123", false}));
    RefreshSession();
    ASSERT_EQ(app.session_state(), SessionState::kAuthorised);

    // The window gets the fake clock and prompter_, so all of its boxes are recorded and can be
    // held.
    window_ = std::make_unique<COrderReportWnd>(*env_, prompter_);
    ASSERT_TRUE(window_->Create(nullptr, "订单报表查询"));
  }

  // The window goes before the sandbox it queried, the reverse of the order of creation.
  void TearDown() override {
    window_.reset();
    sandbox_.reset();
    ResetAppForTest();
  }

  QPushButton* Button(const char* name) { return window_->FindControl<QPushButton>(name); }
  void Type(const char* edit, const std::string& text) {
    window_->FindControl<QLineEdit>(edit)->setText(ToQt(text));
  }
  // Date text, yyyy-mm-dd, of the Beijing day days_back days before kNow: Day(0) is 2026-05-20 and
  // Day(1) is 2026-05-19.
  std::string Day(int days_back) const {
    return BeijingTimeText(kNow - days_back * 86400).substr(0, 10);
  }

  // Clicks "查看" and lets the window run until the query thread is done.
  void Query(const std::string& start, const std::string& end) {
    Type("edit_select_order_start_date", start);
    Type("edit_select_order_end_date", end);
    Button("btn_select_orders")->click();
    WaitForQuery();
  }

  // Pumps events in 10 ms slices until the query thread reports done, giving up after 60 s. The
  // last processEvents delivers updates posted just as the thread ended.
  void WaitForQuery() {
    QElapsedTimer timer;
    timer.start();
    while (window_->QueryRunning() && timer.elapsed() < 60000) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_FALSE(window_->QueryRunning()) << "the query did not end";
    QApplication::processEvents();
  }

  // How often the output log says a query began.
  int QueriesLogged() const {
    // Counts over every file in the log folder whose name starts with output_ (rfind at 0 is a
    // prefix test). The total grows across tests, so callers compare a count taken before against
    // one taken after.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(App().log->folder())) {
      if (entry.path().filename().string().rfind("output_", 0) != 0) continue;
      std::string text = ReadFileBytes(entry.path().string());
      for (size_t at = text.find("准备获取订单API"); at != std::string::npos;
           at = text.find("准备获取订单API", at + 1)) {
        ++count;
      }
    }
    return count;
  }

  std::vector<std::string> ShownOrderNumbers() {
    std::vector<std::string> numbers;
    QAbstractItemModel* model = window_->list()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      // Column 3 holds the order number, padded with leading spaces that are stripped here. The
      // rows come in the order the view shows them.
      std::string text = FromQt(model->index(row, 3).data().toString());
      numbers.push_back(text.substr(text.find_first_not_of(' ')));
    }
    return numbers;
  }

  // The four counters in button order: all, valid, invalid, settled. These are the same positions
  // as Generated::counters.
  std::vector<std::string> Counters() {
    std::vector<std::string> texts;
    for (const char* name : {"btn_select_order_result1", "btn_select_order_result2",
                             "btn_select_order_result3", "btn_select_order_result4"}) {
      texts.push_back(FromQt(Button(name)->text()));
    }
    return texts;
  }

  TempDir dir_;
  std::unique_ptr<SandboxFixture> sandbox_;
  std::unique_ptr<ScopedEnvVar> data_var_, services_var_, registry_var_;
  std::unique_ptr<FakeEnv> env_;
  HoldingPrompter prompter_;
  std::unique_ptr<COrderReportWnd> window_;
};

// What the sandbox generated for the member, created from the start of
// `first_day` up to now: the order numbers, the counters' texts and the
// valid commission per day.
struct Generated {
  std::multiset<std::string> order_numbers;
  std::vector<std::string> counters;
  // Per Beijing day: the first value is valid commission in cents, the second settled commission
  // in cents.
  std::map<std::string, std::pair<int64_t, int64_t>> day_cents;  // valid, settled
};

// Recomputes the expected report straight from the sandbox's generator. from is midnight of
// first_day, and the loop walks each generator window from the one holding from up to the one
// holding kNow. Lines outside [from, kNow] are dropped.
Generated GeneratedSince(const Sandbox& sandbox, const std::string& first_day) {
  const OrderGenerator& generator = sandbox.generator();
  int64_t member = App().Session().alimama_member_id;
  int64_t from = UnixFromLocalTime(LocalTime{std::stoi(first_day.substr(0, 4)),
                                             std::stoi(first_day.substr(5, 2)),
                                             std::stoi(first_day.substr(8, 2)), 0, 0, 0, 0, 0});
  Generated generated;
  int all = 0, valid = 0, invalid = 0, settled = 0;
  int64_t valid_cents = 0, settled_cents = 0;
  int64_t window = OrderGenerator::kWindowSeconds;
  for (int64_t index = from / window; index * window <= kNow; ++index) {
    for (const GeneratedLine& line : generator.Window(member, index)) {
      if (line.create_time < from || line.create_time > kNow) continue;
      // The commission as the client reads it from the order page: the
      // estimate for count type 1, its own product of the rates for 2.
      const CatalogueItem& item = generator.Catalogue()[line.item];
      float commission = 0;
      if (line.count_type == 1) {
        commission = std::stof(
            fmt::format("{:.2f}", line.pay_fee * item.income_rate * item.commission_rate));
      } else {
        // Each rate is rounded to four decimals and the fee to two, as text, before the float
        // products, so the sums follow the same rounding.
        float rate = std::stof(fmt::format("{:.4f}", item.commission_rate)) *
                     std::stof(fmt::format("{:.4f}", item.income_rate)) * 100.0f;
        commission = rate * std::stof(fmt::format("{:.2f}", line.pay_fee)) / 100.0f;
      }
      // Summed in whole cents so the float error does not build up over thousands of lines. For
      // example, a commission of 1.2499999 becomes 125.
      int64_t cents = std::llround(static_cast<double>(commission) * 100);
      // The status is taken at kNow. Statuses 3, 12 and 14 count as valid, 13 as invalid, and 3
      // also as settled, so settled lines are part of the valid total.
      int status = OrderGenerator::StatusAt(line, kNow);
      std::string day = BeijingTimeText(line.create_time).substr(0, 10);
      generated.order_numbers.insert(std::to_string(line.order_no));
      ++all;
      if (status == 3 || status == 12 || status == 14) {
        ++valid;
        valid_cents += cents;
        generated.day_cents[day].first += cents;
      }
      if (status == 13) ++invalid;
      if (status == 3) {
        ++settled;
        settled_cents += cents;
        generated.day_cents[day].second += cents;
      }
    }
  }
  // all and invalid read "N 笔", with a space. valid and settled read "N笔  X.XX元", with two spaces
  // before the amount. Four valid lines worth 850 cents give "4笔  8.50元".
  generated.counters = {
      fmt::format("{} 笔", all), fmt::format("{}笔  {:.2f}元", valid, valid_cents / 100.0),
      fmt::format("{} 笔", invalid), fmt::format("{}笔  {:.2f}元", settled, settled_cents / 100.0)};
  return generated;
}

TEST_F(OrderReportWndTest, QueryListsWhatTheSandboxGeneratedAndExportsIt) {
  EXPECT_EQ(FromQt(window_->FindControl<QLineEdit>("edit_select_order_start_date")->text()),
            Day(0));
  Query(Day(1), Day(0));
  Generated generated = GeneratedSince(sandbox_->sandbox(), Day(1));
  ASSERT_GT(generated.order_numbers.size(), 1000u);
  EXPECT_TRUE(prompter_.Warnings().empty());

  // Every generated line, newest first, and the counters.
  std::vector<std::string> shown = ShownOrderNumbers();
  // Compared as multisets so that a repeated order number still counts and the display order does
  // not matter. The newest-first order is checked separately on report_orders.
  EXPECT_EQ(std::multiset<std::string>(shown.begin(), shown.end()), generated.order_numbers);
  EXPECT_EQ(Counters(), generated.counters);
  const std::vector<OrderRecord>& orders = window_->report_orders();
  EXPECT_TRUE(std::is_sorted(orders.begin(), orders.end(), [](const auto& a, const auto& b) {
    return a.create_time > b.create_time;
  }));
  EXPECT_EQ(FromQt(Button("btn_select_orders")->text()), "查看");
  EXPECT_TRUE(Button("btn_select_orders")->isEnabled());

  // The chart: one bar per day of the range, valid and settled commission.
  ASSERT_EQ(window_->chart_days().size(), 2u);
  for (const ReportDay& day : window_->chart_days()) {
    auto [valid, settled] = generated.day_cents[day.date];
    EXPECT_DOUBLE_EQ(day.valid_sum, valid / 100.0) << day.date;
    EXPECT_DOUBLE_EQ(day.settled_sum, settled / 100.0) << day.date;
  }

  // Export what the list shows under the valid counter, in both formats.
  Button("btn_select_order_result2")->click();
  std::vector<std::string> valid_rows = ShownOrderNumbers();
  EXPECT_EQ(static_cast<int>(valid_rows.size()), window_->selection().valid_count);
  for (const char* name : {"orders.xlsx", "orders.csv"}) {
    SCOPED_TRACE(name);
    // Returning a fixed path stands in for the save dialog.
    window_->choose_export_path = [&] { return dir_.File(name); };
    Button("btn_export_orders")->click();
    ASSERT_EQ(prompter_.Warnings(), std::vector<std::string>{});
    std::optional<ReportFileRows> rows = ReadReportFile(dir_.File(name));
    ASSERT_TRUE(rows.has_value());
    // A header row, one row for each order shown, one more row, then four totals rows: all, valid,
    // invalid and settled. Column 4 of each order row holds the order number as a string cell.
    ASSERT_EQ(rows->size(), 1 + valid_rows.size() + 1 + 4);
    for (size_t i = 0; i < valid_rows.size(); ++i) {
      ASSERT_EQ((*rows)[1 + i][4].kind, 's');
      ASSERT_EQ((*rows)[1 + i][4].text, valid_rows[i]) << i;
    }
    const ReportSelection& counted = window_->selection();
    size_t totals = 2 + valid_rows.size();
    EXPECT_EQ((*rows)[totals][1].number, counted.all_count);
    EXPECT_EQ((*rows)[totals + 1][1].number, counted.valid_count);
    // The exported amount is formatted as the counter would be, so the file and the button agree
    // to the cent.
    EXPECT_EQ(fmt::format("{}笔  {:.2f}元", counted.valid_count, (*rows)[totals + 1][2].number),
              generated.counters[1]);
    EXPECT_EQ((*rows)[totals + 2][1].number, counted.invalid_count);
    EXPECT_EQ(fmt::format("{}笔  {:.2f}元", counted.settled_count, (*rows)[totals + 3][2].number),
              generated.counters[3]);
  }
  // The two successful exports together left two information boxes.
  EXPECT_EQ(prompter_.Informations().size(), 2u);

  // The window only hides on close.
  window_->ShowWindow(true);
  Button("closebtn")->click();
  QApplication::processEvents();
  EXPECT_FALSE(window_->IsVisible());
}

// scripts/screenshots runs this under Xvfb with VELMORA_SCREENSHOT_DIR set:
// a week of the sandbox's orders in the shown window, with the chart.
TEST_F(OrderReportWndTest, ScreenshotOfAWeek) {
  const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR");
  // Runs only when VELMORA_SCREENSHOT_DIR is set and not empty.
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "only for scripts/screenshots";
  window_->CenterWindow();
  window_->ShowWindow(true);
  Query(Day(6), Day(0));
  Type("edit_select_order_pid", "");
  Button("btn_select_order_result2")->click();
  // Twenty rounds of events, each up to 20 ms, let the list and chart paint before the grab.
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  std::string path = std::string(folder) + "/order_report_wnd.png";
  ASSERT_TRUE(window_->GetWidget()->grab().save(ToQt(path))) << path;
}

// A query's checks run in this order: session, then the 90-day limit, then the 7-day span. A
// failing check shows one information box, recorded as "title|text", and logs no query. A passing
// one shows no box and logs exactly one query.
TEST_F(OrderReportWndTest, ChecksBeforeAQueryInOrder) {
  struct Case {
    int32_t session_state;
    std::string start, end;
    std::string box;  // empty: the query starts
  };
  const Case cases[] = {
      // No session: no date check runs, even on dates that would fail.
      {2, Day(200), Day(0), "淘宝联盟授权未登录|您还未登录联盟授权，请点击软件左下角登录授权！"},
      {1, Day(91), Day(88), "日期不正确|只能查询最近90天内的订单，请重新输入日期！"},
      {1, Day(8), Day(0), "日期不正确|最长查询天数是7天，请重新输入日期！"},
      // An end before the start passes the 7-day check (and fetches no day).
      {1, Day(0), Day(30), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + " " + c.end);
    // Sets the session state directly, without asking the sandbox.
    App().set_session_state(SessionState(c.session_state));
    size_t boxes = prompter_.Informations().size();
    int queries = QueriesLogged();
    Query(c.start, c.end);
    std::vector<std::string> shown = prompter_.Informations();
    if (c.box.empty()) {
      EXPECT_EQ(shown.size(), boxes);
      EXPECT_EQ(QueriesLogged(), queries + 1);
    } else {
      ASSERT_EQ(shown.size(), boxes + 1);
      EXPECT_EQ(shown.back(), c.box);
      EXPECT_EQ(QueriesLogged(), queries) << "a query ran";
    }
  }
}

TEST_F(OrderReportWndTest, RejectedSessionShowsTheWarningAndFreesTheButton) {
  // Makes the sandbox report an invalid session for the order requests.
  sandbox_->Fault("order=invalid-session:1000");
  std::promise<void> answered;
  // The warning box then blocks the query thread until answered is set. This keeps the query
  // running while the button is inspected.
  prompter_.hold = answered.get_future().share();
  Button("btn_select_orders")->click();
  // While the box is up the query is still running.
  QElapsedTimer timer;
  timer.start();
  while (prompter_.Warnings().empty() && timer.elapsed() < 30000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QApplication::processEvents();
  EXPECT_EQ(prompter_.Warnings(),
            std::vector<std::string>{"授权无效|联盟授权无效，请重新登录联盟授权"});
  EXPECT_EQ(FromQt(Button("btn_select_orders")->text()), "查询中..");
  EXPECT_FALSE(Button("btn_select_orders")->isEnabled());
  // A click on the disabled button starts no second query.
  Button("btn_select_orders")->click();
  // Releasing the box lets the query end. It leaves one logged query, one warning, no orders, and
  // the button restored to "查看".
  answered.set_value();
  WaitForQuery();
  EXPECT_EQ(QueriesLogged(), 1);
  EXPECT_EQ(prompter_.Warnings().size(), 1u);
  EXPECT_EQ(window_->report_orders().size(), 0u);
  EXPECT_EQ(FromQt(Button("btn_select_orders")->text()), "查看");
  EXPECT_TRUE(Button("btn_select_orders")->isEnabled());
}

// Five orders over two days. With statuses 12, 3, 13, 3 and 14, the valid ones are 1001, 1002,
// 1004 and 1005 (1.25 + 2.50 + 0.75 + 4.00 = 8.50). 1003 is invalid, and the settled ones are 1002
// and 1004 (3.25).
std::vector<OrderRecord> Sample() {
  auto line = [](std::string no, std::string title, int status, float commission, std::string site,
                 std::string zone, std::string time) {
    return OrderLine(std::move(no), "1", std::move(title), std::move(time), status,
                     {10, 5, commission, 1}, {std::move(site), "站", std::move(zone), "", ""});
  };
  return {line("1001", "苹果手机壳", 12, 1.25f, "45", "678", "2026-05-20 10:00:00"),
          line("1002", "保温杯", 3, 2.50f, "45", "679", "2026-05-20 09:00:00"),
          line("1003", "苹果数据线", 13, 9.00f, "45", "678", "2026-05-19 12:00:00"),
          line("1004", "雨伞", 3, 0.75f, "46", "678", "2026-05-19 08:00:00"),
          line("1005", "雨衣", 14, 4.00f, "45", "678", "2026-05-19 07:00:00")};
}

TEST_F(OrderReportWndTest, CountersKeywordAndPidFilterTheList) {
  // The start date sets the chart's range, 2026-05-19 to today, which gives two days.
  Type("edit_select_order_start_date", "2026-05-19");
  window_->ShowOrders(Sample());
  struct Case {
    const char* counter;
    std::string keyword, pid;
    std::vector<std::string> rows;
    std::vector<std::string> counters;
  };
  // Keyword "苹果" keeps 1001 (valid, 1.25) and 1003 (invalid), with none settled. Keyword "100"
  // matches every order number, and PID mm_1_45_678 keeps site 45 with zone 678: 1001, 1003 and
  // 1005. Order 1004 is site 46 but zone 678, so mm_1_46_999 keeps nothing.
  const Case cases[] = {
      {"btn_select_order_result1",
       "",
       "",
       {"1001", "1002", "1003", "1004", "1005"},
       {"5 笔", "4笔  8.50元", "1 笔", "2笔  3.25元"}},
      {"btn_select_order_result2",
       "",
       "",
       {"1001", "1002", "1004", "1005"},
       {"5 笔", "4笔  8.50元", "1 笔", "2笔  3.25元"}},
      {"btn_select_order_result3",
       "",
       "",
       {"1003"},
       {"5 笔", "4笔  8.50元", "1 笔", "2笔  3.25元"}},
      {"btn_select_order_result4", "苹果", "", {}, {"2 笔", "1笔  1.25元", "1 笔", "0笔  0.00元"}},
      {"btn_select_order_result1",
       "100",
       "mm_1_45_678",
       {"1001", "1003", "1005"},
       {"3 笔", "2笔  5.25元", "1 笔", "0笔  0.00元"}},
      // The site id alone does not let an order through.
      {"btn_select_order_result1",
       "",
       "mm_1_46_999",
       {},
       {"0 笔", "0笔  0.00元", "0 笔", "0笔  0.00元"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.counter) + " " + c.keyword + " " + c.pid);
    Type("edit_select_order_keywords", c.keyword);
    Type("edit_select_order_pid", c.pid);
    Button(c.counter)->click();
    EXPECT_EQ(ShownOrderNumbers(), c.rows);
    EXPECT_EQ(Counters(), c.counters);
  }

  // The chart follows keyword and PID, not the counters.
  Type("edit_select_order_keywords", "苹果");
  Type("edit_select_order_pid", "");
  Button("btn_select_order_result3")->click();
  // With "苹果", 2026-05-19 has only 1003, which is invalid, so its valid sum is 0. 2026-05-20 has
  // 1001 at 1.25. Without a keyword, 2026-05-19 sums 0.75 + 4.00 = 4.75 valid and 0.75 settled.
  ASSERT_EQ(window_->chart_days().size(), 2u);
  EXPECT_EQ(window_->chart_days()[0].date, "2026-05-19");
  EXPECT_EQ(window_->chart_days()[0].valid_sum, 0);
  EXPECT_DOUBLE_EQ(window_->chart_days()[1].valid_sum, 1.25);
  Type("edit_select_order_keywords", "");
  Button("btn_select_order_result3")->click();
  EXPECT_DOUBLE_EQ(window_->chart_days()[0].valid_sum, 4.75);
  EXPECT_DOUBLE_EQ(window_->chart_days()[0].settled_sum, 0.75);

  // The PID column's tool tip names what the PID filter matches.
  Button("btn_select_order_result1")->click();
  QAbstractItemModel* model = window_->list()->model();
  EXPECT_EQ(FromQt(model->index(0, 8).data().toString()), "45_678");
  EXPECT_EQ(FromQt(model->index(0, 8).data(Qt::ToolTipRole).toString()), "媒体ID 45\n推广位ID 678");
  EXPECT_EQ(FromQt(model->headerData(8, Qt::Horizontal).toString()), "推广位");
}

TEST_F(OrderReportWndTest, AFailedExportSaysSoAndKeepsTheList) {
  window_->ShowOrders(Sample());
  // The folder does not exist, so the save fails. The warning begins with the prefix checked
  // below, and the list keeps its five rows.
  window_->choose_export_path = [&] { return dir_.File("no/such/folder/r.csv"); };
  Button("btn_export_orders")->click();
  ASSERT_EQ(prompter_.Warnings().size(), 1u);
  EXPECT_EQ(prompter_.Warnings()[0].rfind("导出失败|订单未能保存到 ", 0), 0u);
  EXPECT_EQ(window_->list()->model()->rowCount(), 5);
  // A name without a known extension is saved as a workbook.
  window_->choose_export_path = [&] { return dir_.File("orders"); };
  Button("btn_export_orders")->click();
  std::optional<ReportFileRows> rows = ReadReportFile(dir_.File("orders.xlsx"));
  ASSERT_TRUE(rows.has_value());
  // Header, five orders, one more row and four totals rows.
  EXPECT_EQ(rows->size(), 1 + 5 + 1 + 4u);
}

// The chart's value axis ends on a round number at or above the best day.
TEST(CommissionChartTest, ValueAxisEndsOnARoundNumber) {
  // Zero, negative and NaN largest values all give 2. Values are rounded up to the listed tops;
  // for example, 2.01 goes to 4 and 434978.4 to 1e6.
  struct Case {
    double largest;
    double top;
  } cases[] = {
      {0, 2},    {-5, 2}, {0.4, 0.4}, {1, 1},          {1.25, 2},       {2, 2},
      {2.01, 4}, {7, 10}, {9.99, 10}, {70000, 100000}, {434978.4, 1e6}, {12345678, 2e7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest);
    EXPECT_DOUBLE_EQ(NiceAxisTop(c.largest, 3), c.top);
  }
  EXPECT_DOUBLE_EQ(NiceAxisTop(std::nan(""), 3), 2);
}

}  // namespace
}  // namespace velmora
