/*
 * Reads the server's log in steps and shows it through a chain of models: LogModel holds the
 * lines, LogView filters them by level and search, and the tree view displays what is left.
 * ShownPoll calls read(), which asks in a background task for the lines after mark_, and take()
 * puts the answer into the model and moves the mark on. The provider generation ties each answer
 * to the server it was asked from, so lines of two servers never mix. updateView() must follow
 * every change of lines or filter, since it sets the count and chooses between list and message.
 */
#include "pages/server_log_page.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "i18n/i18n.h"
#include "models/device_order.h"
#include "style/theme.h"
#include "tasks/tasks.h"
#include "widgets/widgets.h"

namespace nidora::pages {

using base::Context;
using base::Result;
using i18n::T;
namespace m = models;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Normal, and a value outside the enum, leave the switch and get the key for normal lines.
const char* levelKey(m::LogLevel l) {
  switch (l) {
    case m::LogLevel::Status: return "log.level.status";
    case m::LogLevel::Error: return "log.level.error";
    case m::LogLevel::Debug: return "log.level.debug";
    case m::LogLevel::Normal: break;
  }
  return "log.level.normal";
}

}  // namespace

// The lines read, oldest first: the level in words, the line as written.
class LogModel : public QAbstractItemModel {
 public:
  explicit LogModel(QObject* parent) : QAbstractItemModel(parent) {}

  // Makes room before adding, so the model never holds more than kMaxLines, here 5000. With 4900
  // lines held and 300 new ones, `over` is 200: the 200 oldest go, and 4700 + 300 gives 5000.
  // lines_ and folded_ are cut and extended together, because a row number indexes both.
  void Append(const std::vector<m::LogLine>& lines) {
    if (lines.empty()) return;
    // The oldest go first, so that the newest always fit.
    const int over = static_cast<int>(lines_.size() + lines.size()) - ServerLogPage::kMaxLines;
    if (over > 0) {
      const int drop = std::min(over, static_cast<int>(lines_.size()));
      if (drop > 0) {
        beginRemoveRows({}, 0, drop - 1);
        lines_.erase(lines_.begin(), lines_.begin() + drop);
        folded_.erase(folded_.begin(), folded_.begin() + drop);
        endRemoveRows();
      }
    }
    // A batch larger than the limit loses its own oldest lines: of 6000 lines the first 1000 are
    // skipped, and by then every line held before has been dropped.
    const std::size_t from = lines.size() > static_cast<std::size_t>(ServerLogPage::kMaxLines)
                                 ? lines.size() - ServerLogPage::kMaxLines
                                 : 0;
    const int first = static_cast<int>(lines_.size());
    // The last row is inclusive, hence the -1: 300 lines added after 4700 are rows 4700 to 4999.
    beginInsertRows({}, first, first + static_cast<int>(lines.size() - from) - 1);
    for (std::size_t i = from; i < lines.size(); ++i) {
      lines_.push_back(lines[i]);
      folded_.push_back(m::SearchFold(lines[i].Text));
    }
    // The filter model reacts to this signal by testing the new rows, so their folded text has to
    // be stored by now.
    endInsertRows();
  }
  void Clear() {
    beginResetModel();
    lines_.clear();
    folded_.clear();
    endResetModel();
  }
  const std::vector<m::LogLine>& Lines() const { return lines_; }
  // The text as m::SearchFold() left it, computed once on arrival so that a search needn't fold
  // thousands of lines again. The row isn't checked and must be below rowCount().
  const std::string& Folded(int row) const { return folded_[static_cast<std::size_t>(row)]; }

  // The model is a flat table: a valid parent has no children, and rows or columns outside the
  // two-column table give an invalid index.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column > 1) return {};
    return createIndex(row, column);
  }
  QModelIndex parent(const QModelIndex&) const override { return {}; }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
  }
  int columnCount(const QModelIndex& = {}) const override { return 2; }
  QVariant data(const QModelIndex& i, int role) const override {
    if (!i.isValid() || i.row() >= rowCount()) return {};
    const m::LogLine& l = lines_[static_cast<std::size_t>(i.row())];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        // The line as the server wrote it: plain text.
        return i.column() == 0 ? q(T(levelKey(l.Level))) : q(l.Text);
      case Qt::ToolTipRole:
        // Only the line has a tooltip, as it is the column whose text may be cut short on screen.
        return i.column() == 1 ? QVariant(widgets::PlainToolTip(q(l.Text))) : QVariant();
      case Qt::ForegroundRole: {
        // The theme is asked at each call and no colour is stored, so a repaint after a theme
        // change uses the new colours. Normal lines return no colour and keep the view's default.
        const style::Theme& theme = style::CurrentTheme();
        switch (l.Level) {
          case m::LogLevel::Error: return theme.Color("error");
          case m::LogLevel::Status: return theme.Color("primary");
          case m::LogLevel::Debug: return theme.Color("placeholder");
          case m::LogLevel::Normal: break;
        }
        return {};
      }
      case Qt::UserRole: return static_cast<int>(l.Level);
      default: return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return q(T(section == 0 ? "log.column.level" : "log.column.line"));
  }

 private:
  std::vector<m::LogLine> lines_;
  std::vector<std::string> folded_;
};

// The level chosen (or all) and the words searched.
class LogView : public QSortFilterProxyModel {
 public:
  LogView(LogModel* source, QObject* parent) : QSortFilterProxyModel(parent), model_(source) {
    setSourceModel(source);
  }
  // Takes the number of a LogLevel, or a negative value for all levels; the combo box stores -1
  // for that choice.
  void SetLevel(int level) {
    level_ = level;
    invalidateFilter();
  }
  // The query is folded the same way as the lines, otherwise the two could not be compared.
  void SetSearch(const std::string& query) {
    query_ = m::SearchFold(query);
    invalidateFilter();
  }

 protected:
  // `row` is a row of the source model, so it indexes Lines() and Folded() directly. A line must
  // pass both tests, and the cheap comparison of levels comes first.
  bool filterAcceptsRow(int row, const QModelIndex&) const override {
    if (level_ >= 0 && static_cast<int>(model_->Lines()[static_cast<std::size_t>(row)].Level) != level_) return false;
    return m::SearchMatches(model_->Folded(row), query_);
  }

 private:
  LogModel* model_;
  int level_ = -1;
  std::string query_;
};

// request_ is the parent context of every read. The widgets are built before the signals are
// connected and the poll is made, because the handlers and read() use them.
ServerLogPage::ServerLogPage(model::DeviceStore* store)
    : BasePage(T("page.server_log.title"), new QWidget(), {}, PageKindDevices),
      store_(store),
      service_(store->SharedService()),
      request_(Context::WithCancel(Context::Background())) {
  QWidget* content = Content();
  content->setObjectName(QStringLiteral("logPage"));
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(16, 12, 16, 12);

  auto* tools = new QHBoxLayout();
  auto* levelLabel = new QLabel(q(T("log.level")), content);
  level_ = new QComboBox(content);
  level_->setObjectName(QStringLiteral("logLevel"));
  level_->setAccessibleName(q(T("log.level")));
  level_->addItem(q(T("log.level.all")), -1);
  for (m::LogLevel l : {m::LogLevel::Normal, m::LogLevel::Status, m::LogLevel::Error, m::LogLevel::Debug})
    level_->addItem(q(T(levelKey(l))), static_cast<int>(l));
  levelLabel->setBuddy(level_);
  follow_ = new QCheckBox(q(T("log.follow")), content);
  follow_->setObjectName(QStringLiteral("logFollow"));
  follow_->setChecked(true);
  copy_ = new QPushButton(q(T("log.copy")), content);
  copy_->setObjectName(QStringLiteral("logCopy"));
  copy_->setAccessibleName(q(T("log.copy.a11y")));
  copy_->setToolTip(q(T("log.copy.a11y")) + QStringLiteral(" (Ctrl+C)"));
  count_ = new QLabel(content);
  count_->setObjectName(QStringLiteral("logCount"));
  count_->setTextFormat(Qt::PlainText);
  // Two rows, so that a phone-wide window (420 px) holds every word of
  // every language: what is shown, then how many and the copy.
  tools->addWidget(levelLabel);
  tools->addWidget(level_);
  tools->addSpacing(12);
  tools->addWidget(follow_);
  tools->addStretch();
  outer->addLayout(tools);
  auto* counted = new QHBoxLayout();
  counted->addWidget(count_);
  counted->addStretch();
  counted->addWidget(copy_);
  outer->addLayout(counted);

  stack_ = new QStackedWidget(content);
  std::tie(messageBox_, message_) = widgets::NewPageMessage(stack_);
  model_ = new LogModel(content);
  view_ = new LogView(model_, content);
  list_ = new QTreeView(stack_);
  list_->setObjectName(QStringLiteral("logList"));
  list_->setAccessibleName(q(T("log.list")));
  list_->setModel(view_);
  list_->setRootIsDecorated(false);
  // Lets the view measure one row instead of up to 5000.
  list_->setUniformRowHeights(true);
  list_->setItemsExpandable(false);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setTextElideMode(Qt::ElideRight);
  list_->header()->setStretchLastSection(true);
  list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  list_->setStyleSheet(QStringLiteral("QTreeView::item { padding: 1px 12px 1px 2px; }"));
  auto* copyKey = new QAction(list_);
  copyKey->setShortcut(QKeySequence::Copy);
  // Ctrl+C copies log lines only while the focus is in the list; text fields elsewhere keep their
  // own copy.
  copyKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  list_->addAction(copyKey);
  QObject::connect(copyKey, &QAction::triggered, content, [this] { CopySelected(); });
  stack_->addWidget(messageBox_);
  stack_->addWidget(list_);
  outer->addWidget(stack_, 1);
  showMessage(q(T("log.loading")));

  status_ = new QLabel(content);
  status_->setObjectName(QStringLiteral("logStatus"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  outer->addWidget(status_);

  // Connected after the combo box was filled: adding its first item already changes the current
  // index, and would have run this before view_ existed.
  QObject::connect(level_, &QComboBox::currentIndexChanged, content, [this] {
    view_->SetLevel(level_->currentData().toInt());
    updateView();
  });
  QObject::connect(copy_, &QPushButton::clicked, content, [this] { CopySelected(); });
  QObject::connect(follow_, &QCheckBox::toggled, content, [this](bool on) {
    if (on) list_->scrollToBottom();
  });

  poll_ = std::make_unique<ShownPoll>(content, "logTimer", service_, [this] { read(); });
  // After a change of server the new log is read at once rather than at the next poll. A hidden
  // page does nothing here; its next read notices the new generation by itself.
  QObject::connect(store, &model::DeviceStore::listReset, content, [this] {
    if (poll_->Shown() && generation_ != service_->ProviderGeneration()) read();
  });
}

// Cancels the parent context, so that a request under way needn't run on until its 15-second
// timeout.
ServerLogPage::~ServerLogPage() { request_.Cancel(); }

std::shared_ptr<ServerLogPage> NewServerLogPage(model::DeviceStore* store) {
  return std::make_shared<ServerLogPage>(store);
}

const std::vector<m::LogLine>& ServerLogPage::Lines() const { return model_->Lines(); }
int ServerLogPage::Shown() const { return view_->rowCount(); }
bool ServerLogPage::Polling() const { return poll_->Polling(); }

void ServerLogPage::OnShow() { poll_->Show(); }

void ServerLogPage::OnHide() { poll_->Hide(); }

// take() stops the polling when the server refuses or lacks the log; a refresh by the user starts
// it again through this call.
void ServerLogPage::Refresh() { poll_->Resume(); }

void ServerLogPage::showMessage(const QString& text) {
  widgets::ShowStatus(message_, text);
  stack_->setCurrentWidget(messageBox_);
}

// Notes the generation and the mark on the UI thread and passes copies to the task, which shares
// ownership of the service and uses nothing of the page. If generation_ is 3 and the service is at
// 4, the mark belongs to the old server, so an empty one is sent.
void ServerLogPage::read() {
  if (busy_) return;  // one reading at a time
  busy_ = true;
  const std::uint64_t generation = service_->ProviderGeneration();
  // Another server's log starts from its beginning.
  const m::LogMark after = generation == generation_ ? mark_ : m::LogMark{};
  tasks::RunThen(
      Content(),
      [service = service_, generation, after, ctx = Context::WithTimeout(request_, kRequestTimeout)]() {
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) return Result<m::LogRead>(std::unexpected(provider.error()));
        return (*provider)->GetServerLog(ctx, after);
      },
      [this, generation](const Result<m::LogRead>& result) {
        // Cleared before take() looks at the result: an outdated or failed answer must also allow
        // the next read.
        busy_ = false;
        take(generation, result);
      });
}

// Drops an answer from a server that is no longer the current one. The first answer of a new
// generation clears the old server's lines even if it is an error, so they never stay under the
// new server's name.
void ServerLogPage::take(std::uint64_t generation, const Result<m::LogRead>& result) {
  if (generation != service_->ProviderGeneration()) return;
  if (generation != generation_) {
    generation_ = generation;
    mark_ = {};
    read_ = false;
    model_->Clear();
    widgets::ShowStatus(status_, {});
  }
  if (!result) {
    const base::Error& e = result.error();
    std::string text;
    if (e.Is(backend::kNotAllowed)) text = T("log.not_allowed");
    else if (e.Is(backend::kUnsupported)) text = T("log.unsupported");
    else if (std::string why = widgets::RefusalReason(e); !why.empty()) text = why;
    else text = i18n::Tf("log.error", e);
    // Nothing to ask again for until the user does.
    if (e.Is(backend::kNotAllowed) || e.Is(backend::kUnsupported)) poll_->Stop();
    // Before the first successful read the error takes the place of the list. Later the lines stay
    // visible and the error goes to the status line below them.
    if (!read_) showMessage(q(text));
    else widgets::ShowStatus(status_, q(text));
    return;
  }
  if (read_ && !status_->text().isEmpty()) widgets::ShowStatus(status_, {});
  read_ = true;
  // Moved only on success, so after a failed read the next one asks from the same place and skips
  // no lines.
  mark_ = result->Next;
  // Followed: the newest line stays in sight.
  const bool atBottom = list_->verticalScrollBar()->value() >= list_->verticalScrollBar()->maximum();
  model_->Append(result->Lines);
  updateView();
  // A user who scrolled up to read isn't pulled down, even with following on. The size test covers
  // a first filling: 200 lines read and 200 in the model means there was nothing earlier to be
  // reading.
  if (!result->Lines.empty() && follow_->isChecked() && (atBottom || result->Lines.size() == model_->Lines().size()))
    list_->scrollToBottom();
}

void ServerLogPage::updateView() {
  const int all = static_cast<int>(model_->Lines().size());
  const int shown = view_->rowCount();
  count_->setText(q(i18n::Tn("log.count", static_cast<long long>(shown == all ? all : shown))));
  // Until a read has succeeded, the loading or error text stays; changing the level or the search
  // must not replace it with "no lines".
  if (!read_) return;
  if (all == 0) showMessage(q(T("log.none")));
  else if (shown == 0 && !search_.empty()) showMessage(q(i18n::Tf("log.search.none", search_)));
  else if (shown == 0) showMessage(q(T("log.none")));
  else stack_->setCurrentWidget(list_);
}

// Keeps the query as typed for the "nothing found" message, while the view keeps a folded one. The
// result counts the lines that pass the chosen level as well as the search.
int ServerLogPage::SetSearch(const std::string& query) {
  search_ = query;
  view_->SetSearch(query);
  updateView();
  if (follow_->isChecked()) list_->scrollToBottom();
  return view_->rowCount();
}

// Does nothing while a message is shown or no row is left. Without a current row it starts at the
// last one, the newest line; an existing position is kept.
void ServerLogPage::FocusContent() {
  if (stack_->currentWidget() != list_ || view_->rowCount() == 0) return;
  if (!list_->currentIndex().isValid()) list_->setCurrentIndex(view_->index(view_->rowCount() - 1, 0));
  list_->setFocus(Qt::OtherFocusReason);
}

void ServerLogPage::CopySelected() {
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty() && list_->currentIndex().isValid()) rows << list_->currentIndex();
  // The selection may list rows in the order they were picked: 7, 3, 5 is copied as 3, 5, 7, the
  // order of the log.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList text;
  for (const QModelIndex& r : rows) {
    // Rows in the view are numbered after filtering, so each is mapped back before it indexes
    // Lines(): the third row shown may be the fortieth line held.
    const QModelIndex source = view_->mapToSource(r);
    if (source.isValid()) text << q(model_->Lines()[static_cast<std::size_t>(source.row())].Text);
  }
  // With nothing to copy, the clipboard keeps what it had.
  if (text.isEmpty()) return;
  QGuiApplication::clipboard()->setText(text.join(QLatin1Char('\n')));
  widgets::ShowStatus(status_, q(i18n::Tn("log.copied", static_cast<long long>(text.size()))));
}

}  // namespace nidora::pages
