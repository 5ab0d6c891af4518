/*
 * Shows a server's user variables in a table and lets a user with the right change, add and delete
 * them. ShownPoll drives load, which reads for one provider generation and passes the answer to
 * apply, where the model is filled. The table sees the model through a sorting and filtering
 * proxy, so its row numbers must be mapped before they index the variables. A typed value goes
 * from setData to ChangeValue; that method, AddVariable and DeleteSelected send their work through
 * change, which then asks for a new reading.
 */
#include "pages/user_variables_page.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <tuple>

#include <fmt/format.h>

#include "display/state_text.h"
#include "display/variable_check.h"
#include "i18n/i18n.h"
#include "models/device_order.h"
#include "style/theme.h"
#include "tasks/tasks.h"
#include "widgets/timers_dialog.h"
#include "widgets/widgets.h"

namespace nidora::pages {

using base::Context;
using base::Result;
using i18n::T;
namespace m = models;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The key table in headerData follows this order. kColumns stands last and so is the number of
// columns, 4.
enum Column { kName, kType, kValue, kLast, kColumns };

// A zero time gives a dash instead of a date. std::tm counts months from 0 and years from 1900,
// hence the additions: tm_mday 5, tm_mon 2 and tm_year 125 give 05/03/2025.
std::string lastChange(const m::Time& t) {
  if (t.IsZero()) return "—";
  const std::tm tm = display::CalendarTime(t);
  return fmt::format("{:02d}/{:02d}/{:04d} {:02d}:{:02d}:{:02d}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

// The variables in the server's order, four columns; the value column is
// edited in place where the user may change it.
class VariablesModel : public QAbstractTableModel {
 public:
  using Commit = std::function<bool(int row, const std::string& value)>;
  VariablesModel(Commit commit, QObject* parent) : QAbstractTableModel(parent), commit_(std::move(commit)) {}

  // The swap stands between beginResetModel and endResetModel, so attached views drop their
  // indexes. Pointers into the old rows are dead afterwards. folded_ is rebuilt with vars_, one
  // search text for each row, because both are read with the same row number.
  void Reset(std::vector<m::UserVariable> vars) {
    beginResetModel();
    vars_ = std::move(vars);
    folded_.clear();
    for (const auto& v : vars_) folded_.push_back(m::SearchFold(v.Name + " " + v.Value));
    endResetModel();
  }
  // Changes what is shown and sends nothing; `row` must be an existing row of this model. The
  // search text is renewed before dataChanged, because the proxy filters the row again on that
  // signal and reads Folded to do it.
  void SetValue(int row, const std::string& value) {
    vars_[static_cast<std::size_t>(row)].Value = value;
    folded_[static_cast<std::size_t>(row)] = m::SearchFold(vars_[static_cast<std::size_t>(row)].Name + " " + value);
    emit dataChanged(index(row, kValue), index(row, kValue));
  }
  void SetEditable(bool editable) {
    if (editable == editable_) return;
    editable_ = editable;
    // Without rows there is no last cell to name, so there is nothing to signal.
    if (!vars_.empty()) emit dataChanged(index(0, kValue), index(rowCount() - 1, kValue));
  }
  const std::vector<m::UserVariable>& Vars() const { return vars_; }
  const std::string& Folded(int row) const { return folded_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(vars_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
  QVariant data(const QModelIndex& i, int role) const override {
    if (!i.isValid() || i.row() >= rowCount()) return {};
    const m::UserVariable& v = vars_[static_cast<std::size_t>(i.row())];
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole) {
      QString text;
      switch (i.column()) {
        case kName: text = q(v.Name); break;
        case kType: text = q(display::VariableTypeText(v.Type)); break;
        case kValue: text = q(v.Value); break;
        case kLast: text = q(lastChange(v.LastUpdate)); break;
        default: break;
      }
      // The server's texts, shown as they are.
      return role == Qt::ToolTipRole ? QVariant(widgets::PlainToolTip(text)) : QVariant(text);
    }
    if (role == Qt::AccessibleDescriptionRole && i.column() == kValue)
      return q(display::VariableValueHint(v.Type));
    return {};
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, o, role);
    static constexpr const char* keys[] = {"variables.column.name", "variables.column.type",
                                           "variables.column.value", "variables.column.last"};
    return section >= 0 && section < kColumns ? q(T(keys[section])) : QVariant();
  }
  Qt::ItemFlags flags(const QModelIndex& i) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(i);
    if (editable_ && i.column() == kValue) f |= Qt::ItemIsEditable;
    return f;
  }
  // The model does not store the text itself: commit_ decides, and ChangeValue behind it calls
  // SetValue when the value is accepted. An unchanged text stops before that, so closing the
  // editor without a change sends nothing.
  bool setData(const QModelIndex& i, const QVariant& value, int role) override {
    if (role != Qt::EditRole || i.column() != kValue || !editable_) return false;
    const std::string typed = value.toString().toStdString();
    if (typed == vars_[static_cast<std::size_t>(i.row())].Value) return false;  // nothing changed
    return commit_(i.row(), typed);
  }

 private:
  Commit commit_;
  std::vector<m::UserVariable> vars_;
  std::vector<std::string> folded_;
  bool editable_ = false;
};

// The search and the order over the model.
class VariablesView : public QSortFilterProxyModel {
 public:
  explicit VariablesView(VariablesModel* source, QObject* parent) : QSortFilterProxyModel(parent), model_(source) {
    setSourceModel(source);
    setDynamicSortFilter(true);
    // The proxy sorts once it has a column. lessThan goes by order_ and ignores the column, so 0
    // serves for every order.
    sort(0);
  }
  void SetSearch(const std::string& query) {
    query_ = m::SearchFold(query);
    invalidateFilter();
  }
  // The proxy cannot know that order_ has changed, so its sorting and filtering are thrown away
  // and done again.
  void SetOrder(m::SortOrder order) {
    order_ = order;
    invalidate();
    sort(0);
  }
  m::SortOrder Order() const { return order_; }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex&) const override {
    return m::SearchMatches(model_->Folded(row), query_);
  }
  // Both indexes belong to the source model, so their rows are the server's order. That order
  // decides when the chosen key is equal: two variables with the same folded name in rows 1 and 3
  // keep row 1 first. Last update puts the newest first, and the type order sorts by name within a
  // type.
  bool lessThan(const QModelIndex& a, const QModelIndex& b) const override {
    const auto& vars = model_->Vars();
    const m::UserVariable& x = vars[static_cast<std::size_t>(a.row())];
    const m::UserVariable& y = vars[static_cast<std::size_t>(b.row())];
    const std::string nx = m::SearchFold(x.Name), ny = m::SearchFold(y.Name);
    switch (order_) {
      case m::SortOrder::Name:
        if (nx != ny) return nx < ny;
        break;
      case m::SortOrder::LastUpdate:
        if (x.LastUpdate.Instant() != y.LastUpdate.Instant()) return x.LastUpdate.Instant() > y.LastUpdate.Instant();
        break;
      case m::SortOrder::Kind:
        if (x.Type != y.Type) return x.Type < y.Type;
        if (nx != ny) return nx < ny;
        break;
      case m::SortOrder::Server: break;
    }
    return a.row() < b.row();
  }

 private:
  VariablesModel* model_;
  std::string query_;
  m::SortOrder order_ = m::SortOrder::Server;
};

// The value's editor: what the type looks like while it is empty, and the
// text typed last when a value of the wrong type is given back to fix.
class VariableDelegate : public QStyledItemDelegate {
 public:
  VariableDelegate(VariablesModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
  // The text the next editor opens with instead of the stored value; empty in normal editing.
  // ChangeValue sets it after turning a value down.
  std::optional<QString> retry;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& i) const override {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("variableEditor"));
    edit->setAccessibleName(q(T("variables.column.value")));
    // The index comes from the view, which must therefore show a proxy model; its row has to be
    // mapped before it can pick the variable.
    const QModelIndex source = static_cast<const QSortFilterProxyModel*>(i.model())->mapToSource(i);
    if (source.isValid())
      edit->setPlaceholderText(q(display::VariableValueHint(model_->Vars()[static_cast<std::size_t>(source.row())].Type)));
    return edit;
  }
  void setEditorData(QWidget* editor, const QModelIndex& i) const override {
    auto* edit = static_cast<QLineEdit*>(editor);
    if (retry) {
      edit->setText(*retry);
      // Used once, so the next edit starts from the model's value again. Qt declares this method
      // const, hence the cast.
      const_cast<VariableDelegate*>(this)->retry.reset();
    } else {
      edit->setText(i.data(Qt::EditRole).toString());
    }
    edit->selectAll();
  }

 private:
  VariablesModel* model_;
};

namespace {

// The table: Enter and F2 change the row's value, wherever in the row the
// keyboard is; Delete removes the variable.
class VariablesTable : public QTableView {
 public:
  explicit VariablesTable(QWidget* parent) : QTableView(parent) {}
  std::function<void()> onDelete;
  std::function<void()> onEditCancelled;
  bool Editing() const { return state() == EditingState; }

 protected:
  // Qt gives RevertModelCache when editing is cancelled, as by Esc. A committed value closes with
  // another hint and leaves the callback alone.
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
    QTableView::closeEditor(editor, hint);
    if (hint == QAbstractItemDelegate::RevertModelCache && onEditCancelled) onEditCancelled();
  }
  // The keys are taken over while no editor is open and no modifier is held. The current cell
  // moves to the value column of the same row before the editor opens. Where the value is not
  // editable, the key goes on to the base class.
  void keyPressEvent(QKeyEvent* e) override {
    if (state() != EditingState && e->modifiers() == Qt::NoModifier) {
      if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_F2) &&
          currentIndex().isValid()) {
        const QModelIndex value = model()->index(currentIndex().row(), kValue);
        if (value.flags() & Qt::ItemIsEditable) {
          setCurrentIndex(value);
          edit(value);
          return;
        }
      }
      if (e->key() == Qt::Key_Delete && onDelete) {
        onDelete();
        return;
      }
    }
    QTableView::keyPressEvent(e);
  }
};

}  // namespace

UserVariablesPage::UserVariablesPage(model::DeviceStore* store)
    : BasePage(T("page.user_variables.title"), new QWidget(), {}, PageKindDevices),
      store_(store),
      service_(store->SharedService()),
      request_(Context::WithCancel(Context::Background())) {
  QWidget* content = Content();
  content->setObjectName(QStringLiteral("variablesPage"));
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(16, 12, 16, 12);

  auto* tools = new QHBoxLayout();
  const auto button = [content, tools](const char* key, const char* objectName) {
    auto* b = new QPushButton(q(T(key)), content);
    b->setObjectName(QString::fromLatin1(objectName));
    tools->addWidget(b);
    return b;
  };
  add_ = button("variables.add", "variablesAdd");
  edit_ = button("variables.edit", "variablesEdit");
  delete_ = button("variables.delete", "variablesDelete");
  readOnly_ = new QLabel(q(T("variables.read_only")), content);
  readOnly_->setObjectName(QStringLiteral("variablesReadOnly"));
  readOnly_->setWordWrap(true);
  tools->addWidget(readOnly_, 1);
  tools->addStretch();
  outer->addLayout(tools);

  stack_ = new QStackedWidget(content);
  std::tie(messageBox_, message_) = widgets::NewPageMessage(stack_);
  model_ = new VariablesModel([this](int row, const std::string& v) { return ChangeValue(row, v); }, content);
  view_ = new VariablesView(model_, content);
  auto* table = new VariablesTable(stack_);
  table->setObjectName(QStringLiteral("variablesTable"));
  table->setAccessibleName(q(T("variables.list")));
  table->setAccessibleDescription(q(T("variables.edit.hint")));
  table->setModel(view_);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::DoubleClicked);
  // Tab leaves the table for the next control instead of stepping through the cells.
  table->setTabKeyNavigation(false);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  table->setStyleSheet(QStringLiteral("QTableView::item { padding: 0 10px 0 4px; }"));
  // Three columns take the width of their contents and the value column gets what is left.
  // Stretching the last section as well would widen the date column.
  table->horizontalHeader()->setStretchLastSection(false);
  table->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::ResizeToContents);
  table->horizontalHeader()->setSectionResizeMode(kType, QHeaderView::ResizeToContents);
  table->horizontalHeader()->setSectionResizeMode(kValue, QHeaderView::Stretch);
  table->horizontalHeader()->setSectionResizeMode(kLast, QHeaderView::ResizeToContents);
  table->onDelete = [this] {
    if (editable_) DeleteSelected();
  };
  // A value given up (Esc) takes its problem with it.
  table->onEditCancelled = [this] {
    if (valueProblem_) say({});
  };
  delegate_ = new VariableDelegate(model_, table);
  table->setItemDelegateForColumn(kValue, delegate_);
  // The order counts: the message is page 0 of the stack and the table page 1, and Table() fetches
  // the table by that number.
  stack_->addWidget(messageBox_);
  stack_->addWidget(table);
  outer->addWidget(stack_, 1);
  showMessage(q(T("variables.loading")));

  status_ = new QLabel(content);
  status_->setObjectName(QStringLiteral("variablesStatus"));
  status_->setTextFormat(Qt::PlainText);  // quotes names and the server
  status_->setWordWrap(true);
  outer->addWidget(status_);

  QObject::connect(add_, &QPushButton::clicked, content, [this] { AddVariable(); });
  // The current row is a row of the view, so the value cell is taken from view_ and not from
  // model_. The editor opens on the value whichever column was current.
  QObject::connect(edit_, &QPushButton::clicked, content, [this, table] {
    const QModelIndex at = table->currentIndex();
    if (!at.isValid()) return;
    const QModelIndex value = view_->index(at.row(), kValue);
    table->setCurrentIndex(value);
    table->setFocus();
    table->edit(value);
  });
  QObject::connect(delete_, &QPushButton::clicked, content, [this] { DeleteSelected(); });
  // The buttons follow the current cell, which is also what selected() reads.
  QObject::connect(table->selectionModel(), &QItemSelectionModel::currentChanged, content,
                   [this] { updateControls(); });

  poll_ = std::make_unique<ShownPoll>(content, "variablesTimer", service_, [this] { load(); });
  // Another server: what it keeps is read when the page is next shown (at
  // once when it is shown now).
  QObject::connect(store, &model::DeviceStore::listReset, content, [this] {
    // generation_ belongs to the rows on display, so a list reset within the same generation
    // starts no reading. A hidden page needs none either, as Show asks by itself.
    if (poll_->Shown() && generation_ != service_->ProviderGeneration()) load();
  });
  updateControls();
}

// load and change both derive their contexts from request_, the one cancelled here.
UserVariablesPage::~UserVariablesPage() { request_.Cancel(); }

std::shared_ptr<UserVariablesPage> NewUserVariablesPage(model::DeviceStore* store) {
  return std::make_shared<UserVariablesPage>(store);
}

QTableView* UserVariablesPage::Table() const { return static_cast<QTableView*>(stack_->widget(1)); }
const std::vector<m::UserVariable>& UserVariablesPage::Variables() const { return model_->Vars(); }
bool UserVariablesPage::Polling() const { return poll_->Polling(); }

void UserVariablesPage::OnShow() { poll_->Show(); }

void UserVariablesPage::OnHide() { poll_->Hide(); }

void UserVariablesPage::Refresh() { load(); }

void UserVariablesPage::showMessage(const QString& text) {
  widgets::ShowStatus(message_, text);
  stack_->setCurrentWidget(messageBox_);
}

// Each new text clears valueProblem_, so a caller reporting a bad value must set the flag after
// this call. An empty text wipes the line. The colour is the theme's at the time of the call.
void UserVariablesPage::say(const QString& text, bool problem) {
  valueProblem_ = false;
  status_->setStyleSheet(problem ? QStringLiteral("color: %1;").arg(style::CurrentTheme().Color("error").name())
                                 : QString());
  widgets::ShowStatus(status_, text);
}

void UserVariablesPage::load() {
  // One reading at a time, and none that would undo what is being typed
  // or what a change on its way shows.
  if (busy_ || changing_ > 0 || static_cast<VariablesTable*>(Table())->Editing()) return;
  busy_ = true;
  // Noted before the work starts and compared again in apply. If it is 4 here and the service is
  // at 5 when the answer comes, the answer is dropped.
  const std::uint64_t generation = service_->ProviderGeneration();
  struct Read {
    Result<std::vector<m::UserVariable>> vars;
    backend::UserRights rights = backend::UserRights::Unknown;
  };
  // The work holds copies and not the page; the page's own state is touched in the second
  // function, when the reading is over. busy_ is cleared there before apply, on success and on
  // failure alike.
  tasks::RunThen(
      Content(),
      [service = service_, generation, ctx = Context::WithTimeout(request_, kRequestTimeout)]() -> Read {
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) return {std::unexpected(provider.error())};
        return {(*provider)->GetUserVariables(ctx), (*provider)->Link().Rights};
      },
      [this, generation](const Read& read) {
        busy_ = false;
        apply(generation, read.vars, read.rights);
      });
}

void UserVariablesPage::apply(std::uint64_t generation, const Result<std::vector<m::UserVariable>>& result,
                              backend::UserRights rights) {
  // An answer of a server no longer shown.
  if (generation != service_->ProviderGeneration()) return;
  // The first answer for another server: the old rows and message go before the result is looked
  // at, so a failed first reading does not leave the former server's variables on display.
  if (generation != generation_) {
    generation_ = generation;
    loaded_ = false;
    model_->Reset({});
    say({});
  }
  if (!result) {
    // The most exact text wins: not supported, then a reason for the refusal, then the general
    // error.
    const base::Error& e = result.error();
    // Without rows, the page says why; with rows, they stay and the status
    // line says it.
    const std::string text = e.Is(backend::kUnsupported)         ? T("variables.unsupported")
                             : !widgets::RefusalReason(e).empty() ? widgets::RefusalReason(e)
                                                                  : i18n::Tf("variables.error", e);
    if (!loaded_) showMessage(q(text));
    else say(q(text), true);
    // Other failures leave the timer running, so the next interval tries again.
    if (e.Is(backend::kUnsupported)) poll_->Stop();
    return;
  }
  editable_ = backend::MayChangeSetup(rights);
  model_->SetEditable(editable_);
  QTableView* table = Table();
  const m::UserVariable* was = selected();
  // The id is copied now, because `was` points into the model's rows and Reset replaces them.
  const std::string keep = was ? was->ID : std::string();
  const bool focused = table->hasFocus();
  // The rows change only when the server's do.
  if (!loaded_ || *result != model_->Vars()) model_->Reset(*result);
  loaded_ = true;
  // Finds the chosen variable again by its id, since it may stand in another row. A reset leaves
  // no current cell, so column 0 is taken; without a reset the column stays, say 2 for the value.
  // A variable that is gone or filtered out is not chosen again.
  if (!keep.empty()) {
    for (int r = 0; r < view_->rowCount(); ++r) {
      const QModelIndex at = view_->mapToSource(view_->index(r, 0));
      if (model_->Vars()[static_cast<std::size_t>(at.row())].ID == keep) {
        table->setCurrentIndex(view_->index(r, table->currentIndex().isValid() ? table->currentIndex().column() : 0));
        break;
      }
    }
  }
  if (focused) table->setFocus();
  // An empty view has two meanings: the search hides every row, or the server has no variables.
  // The model's own row count tells them apart.
  if (view_->rowCount() > 0) {
    stack_->setCurrentWidget(table);
  } else if (model_->rowCount() > 0) {
    showMessage(q(i18n::Tf("variables.search.none", search_)));
  } else {
    showMessage(q(T(editable_ ? "variables.none" : "variables.none.read_only")));
  }
  // A model reset clears the current cell without currentChanged being sent, so the buttons are
  // brought up to date here.
  updateControls();
}

// Points into the model's rows, so it holds until the next Reset; copy what is needed later. Null
// when no cell is current. The row is mapped because search and order make the view's rows differ
// from the model's.
const m::UserVariable* UserVariablesPage::selected() const {
  const QModelIndex at = Table()->currentIndex();
  if (!at.isValid()) return nullptr;
  const QModelIndex source = view_->mapToSource(at);
  if (!source.isValid()) return nullptr;
  return &model_->Vars()[static_cast<std::size_t>(source.row())];
}

void UserVariablesPage::updateControls() {
  add_->setVisible(editable_);
  edit_->setVisible(editable_);
  delete_->setVisible(editable_);
  // The read-only note waits for a successful reading, since the user's rights are not known
  // before.
  readOnly_->setVisible(loaded_ && !editable_);
  const bool one = selected() != nullptr;
  edit_->setEnabled(one);
  delete_->setEnabled(one);
}

// Returns how many variables match. The text is kept for apply, which quotes it when a later
// reading leaves no match. Before the first successful reading, or when the server has no
// variables, the message on display stays as it is.
int UserVariablesPage::SetSearch(const std::string& query) {
  search_ = query;
  view_->SetSearch(query);
  if (loaded_) {
    if (view_->rowCount() > 0) stack_->setCurrentWidget(Table());
    else if (model_->rowCount() > 0) showMessage(q(i18n::Tf("variables.search.none", query)));
  }
  return view_->rowCount();
}

void UserVariablesPage::SetOrder(m::SortOrder order) { view_->SetOrder(order); }
m::SortOrder UserVariablesPage::Order() const { return view_->Order(); }

void UserVariablesPage::FocusContent() {
  QTableView* table = Table();
  // With a message on display there is no row to go to, so the focus stays where it is.
  if (stack_->currentWidget() != table || view_->rowCount() == 0) return;
  if (!table->currentIndex().isValid()) table->setCurrentIndex(view_->index(0, 0));
  table->setFocus(Qt::OtherFocusReason);
}

// Sends one change and calls `done` with its outcome, then reads the list again. generation_ is
// that of the rows the user acted on, not the service's latest, so the change is asked of the
// server those rows came from. changing_ holds back new readings meanwhile.
void UserVariablesPage::change(Op op, std::function<void(const Result<void>&)> done) {
  ++changing_;
  tasks::RunThen(
      Content(),
      [service = service_, generation = generation_, ctx = Context::WithTimeout(request_, kRequestTimeout),
       op = std::move(op)]() -> Result<void> {
        // The variable's id means something only to the server it came from.
        auto provider = service->ActiveProviderAt(generation);
        if (!provider) return std::unexpected(provider.error());
        return op(**provider, ctx);
      },
      [this, done = std::move(done)](const Result<void>& r) {
        // Lowered before load, which returns at once while a change is under way. With two changes
        // sent, the first answer takes the count from 2 to 1 and reads nothing; the second takes
        // it to 0 and reads the list.
        --changing_;
        done(r);
        // The server's list says what it keeps now (and its time).
        load();
      });
}

// `row` is a row of the model, not of the view. Returns false for a row that does not exist or a
// value of the wrong type, and true once the change is on its way, which does not mean that the
// server has accepted it. The variable is copied first, because SetValue overwrites the old value
// that a refusal needs back.
bool UserVariablesPage::ChangeValue(int row, const std::string& value) {
  if (row < 0 || row >= model_->rowCount()) return false;
  const m::UserVariable before = model_->Vars()[static_cast<std::size_t>(row)];
  if (const std::string why = display::CheckVariableValue(before.Type, value); !why.empty()) {
    // Said, and the editor opens again with what was typed, to fix it.
    say(q(why), true);
    // Set after say, which clears it. Giving up the editor then wipes the message.
    valueProblem_ = true;
    delegate_->retry = q(value);
    // This runs while the old editor is still handing in its text, so the new one waits for the
    // event loop. The variable is looked up by id because rows can move until then.
    QTimer::singleShot(0, Content(), [this, id = before.ID] {
      for (int r = 0; r < view_->rowCount(); ++r) {
        const QModelIndex at = view_->index(r, kValue);
        if (model_->Vars()[static_cast<std::size_t>(view_->mapToSource(at).row())].ID != id) continue;
        Table()->setCurrentIndex(at);
        Table()->edit(at);
        return;
      }
      // The row is no longer in the view. The kept text must go, or the next editor opened would
      // show it for another variable.
      delegate_->retry.reset();
    });
    return false;
  }
  // Shown at once, sent, and put back when the server refuses.
  m::UserVariable changed = before;
  changed.Value = value;
  model_->SetValue(row, value);
  say(q(i18n::Tf("variables.saving", before.Name)));
  change([changed](backend::Provider& p, const Context& ctx) { return p.SetUserVariable(ctx, changed); },
         [this, before](const Result<void>& r) {
           if (r) {
             say(q(i18n::Tf("variables.saved", before.Name)));
             return;
           }
           // The row number from the start may not hold by now, so the old value goes back to the
           // row with the same id; if there is none, no row is touched.
           const auto& vars = model_->Vars();
           for (std::size_t i = 0; i < vars.size(); ++i)
             if (vars[i].ID == before.ID) model_->SetValue(static_cast<int>(i), before.Value);
           say(q(i18n::Tf("variables.failed", before.Name,
                          widgets::ChangeRefusedText(r.error(), "variables.not_allowed", "variables.refused"))),
               true);
         });
  return true;
}

// Builds the dialog and returns while it is still open; the rest happens in the connected
// functions. The dialog deletes itself on closing, which may come before the server's answer.
void UserVariablesPage::AddVariable() {
  if (!editable_) return;
  auto* dialog = new QDialog(Content()->window());
  dialog->setObjectName(QStringLiteral("variablesAddDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->setWindowTitle(widgets::PlainWindowTitle(q(T("variables.add.title"))));
  dialog->setMinimumWidth(380);
  auto* outer = new QVBoxLayout(dialog);
  auto* form = new QFormLayout();
  outer->addLayout(form);
  auto* name = new QLineEdit(dialog);
  name->setObjectName(QStringLiteral("variableName"));
  name->setAccessibleName(q(T("variables.add.name")));
  auto* type = new QComboBox(dialog);
  type->setObjectName(QStringLiteral("variableType"));
  type->setAccessibleName(q(T("variables.add.type")));
  // The type's code is stored with each entry and read back through currentData, so the order here
  // is free except for the preselected entry: counting from 0, position 2 is kUserVarString.
  for (m::UserVariableType t : {m::kUserVarInteger, m::kUserVarFloat, m::kUserVarString, m::kUserVarDate,
                                m::kUserVarTime})
    type->addItem(q(display::VariableTypeText(t)), t);
  type->setCurrentIndex(2);  // a text takes anything
  auto* value = new QLineEdit(dialog);
  value->setObjectName(QStringLiteral("variableValue"));
  value->setAccessibleName(q(T("variables.add.value")));
  const auto hint = [value, type] {
    const QString h = q(display::VariableValueHint(type->currentData().toInt()));
    value->setPlaceholderText(h);
    value->setAccessibleDescription(h);
  };
  // The entry was chosen before the signal is connected, so the first hint has to be set by hand.
  hint();
  QObject::connect(type, &QComboBox::currentIndexChanged, dialog, hint);
  form->addRow(q(T("variables.add.name")), name);
  form->addRow(q(T("variables.add.type")), type);
  form->addRow(q(T("variables.add.value")), value);
  auto* problems = new QLabel(dialog);
  problems->setObjectName(QStringLiteral("variableProblems"));
  problems->setTextFormat(Qt::PlainText);
  problems->setWordWrap(true);
  problems->setStyleSheet(QStringLiteral("color: %1;").arg(style::CurrentTheme().Color("error").name()));
  problems->hide();
  outer->addWidget(problems);
  auto* buttons = new QHBoxLayout();
  auto* cancel = new QPushButton(q(T("variables.cancel")), dialog);
  cancel->setObjectName(QStringLiteral("variableCancel"));
  // Keeps Cancel from becoming the default button when it has the focus, so Enter still means
  // adding.
  cancel->setAutoDefault(false);
  auto* ok = new QPushButton(q(T("variables.add.ok")), dialog);
  ok->setObjectName(QStringLiteral("variableAdd"));
  ok->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  outer->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // Becomes null when the dialog is deleted. The widgets captured beside it are the dialog's
  // children and die with it, so an answer must test the guard before using them.
  QPointer<QDialog> guard(dialog);
  QObject::connect(ok, &QPushButton::clicked, dialog, [this, guard, name, type, value, problems, ok] {
    // Spaces around the name are dropped, while the value is sent as typed. The name is checked
    // first, and the focus goes to the field whose check failed.
    const std::string n = name->text().trimmed().toStdString();
    const int t = type->currentData().toInt();
    const std::string v = value->text().toStdString();
    std::string why = display::CheckVariableName(n, model_->Vars());
    QWidget* wrong = name;
    if (why.empty()) {
      why = display::CheckVariableValue(t, v);
      wrong = value;
    }
    problems->show();
    if (!why.empty()) {
      widgets::ShowStatus(problems, q(why));
      wrong->setFocus();
      return;
    }
    // A second press while the request is under way would add the variable twice. A refusal
    // enables the button again, with the typed texts still there.
    ok->setEnabled(false);
    widgets::ShowStatus(problems, q(i18n::Tf("variables.saving", n)));
    change(
        [variable = m::UserVariable{"", n, t, v, m::Time::Now()}](backend::Provider& p, const Context& ctx) {
          return p.AddUserVariable(ctx, variable);
        },
        [this, guard, problems, ok, n](const Result<void>& r) {
          if (r) {
            // Said on the page, so it is seen even when the dialog has been closed meanwhile.
            say(q(i18n::Tf("variables.added", n)));
            if (guard) guard->accept();
            return;
          }
          if (!guard) return;
          ok->setEnabled(true);
          widgets::ShowStatus(problems,
                              q(i18n::Tf("variables.failed", n,
                                         widgets::ChangeRefusedText(r.error(), "variables.not_allowed",
                                                                    "variables.refused"))));
        });
  });
  QObject::connect(dialog, &QDialog::finished, Content(), [this] {
    Content()->activateWindow();
    Table()->setFocus();
  });
  dialog->open();
  name->setFocus();
}

// Asks first and returns at once; the deletion starts from the box's finished signal. No is the
// default button, so a stray Enter deletes nothing.
void UserVariablesPage::DeleteSelected() {
  const m::UserVariable* v = selected();
  if (!editable_ || !v) return;
  auto* box = new QMessageBox(QMessageBox::Question, q(T("variables.delete.title")),
                              q(i18n::Tf("variables.delete.msg", v->Name)), QMessageBox::Yes | QMessageBox::No,
                              Content()->window());
  box->setObjectName(QStringLiteral("variablesDeleteConfirm"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The variable's name is part of the question and must not be read as markup.
  box->setTextFormat(Qt::PlainText);
  box->setDefaultButton(QMessageBox::No);
  // The id and name are copied, because a reading may replace the rows while the box is open and
  // leave `v` pointing nowhere.
  QObject::connect(box, &QMessageBox::finished, Content(), [this, box, id = v->ID, name = v->Name] {
    Content()->activateWindow();
    Table()->setFocus();
    // Anything but Yes, Esc included, leaves the variable alone. The focus has gone back to the
    // table by then in either case.
    if (box->clickedButton() != box->button(QMessageBox::Yes)) return;
    change([id](backend::Provider& p, const Context& ctx) { return p.DeleteUserVariable(ctx, id); },
           [this, name](const Result<void>& r) {
             if (r) say(q(i18n::Tf("variables.deleted", name)));
             else
               say(q(i18n::Tf("variables.failed", name,
                              widgets::ChangeRefusedText(r.error(), "variables.not_allowed", "variables.refused"))),
                   true);
           });
  });
  box->open();
}

}  // namespace nidora::pages
