/*
 * Shows the past events of one device in a dialog that deletes itself on closing. The constructor
 * puts up a loading page and starts a background request; its outcome reaches showResult(), which
 * replaces that page with the grouped list, a note that there are no events, or the error text.
 * The request context is shared by the task, the closing handler and the destructor, so whichever
 * way the dialog goes, the request is cancelled.
 */
#include "widgets/history_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>
#include <ctime>

#include "widgets/spinner.h"
#include "display/state_text.h"
#include "widgets/widgets.h"
#include "base/printf.h"
#include "i18n/i18n.h"
#include "tasks/tasks.h"
#include "style/theme.h"

namespace nidora::widgets {

using display::formatDuration;
using display::formatEventDate;
using display::formatEventDateShort;
using display::groupEvents;
using display::historyRangeRow;
using display::historyRow;
using display::historySummaryRow;
using display::historyEventRow;

using namespace std::chrono_literals;
using base::Context;
using i18n::T;
namespace m = models;

namespace {

// Passed to the provider as the size of the request. The total under the list counts what came
// back, so it describes this fetch and not the device's whole past.
constexpr int kHistoryLimit = 200;

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

HistoryDialog::HistoryDialog(QWidget* window, std::shared_ptr<backend::Service> service, const m::Device& device,
                             std::uint64_t generation)
    : QDialog(window), request_(Context::WithTimeout(Context(), 10s)) {
  setObjectName(QStringLiteral("historyDialog"));
  // The dialog owns itself from here on: a pointer to it is good only until it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(true);
  setWindowTitle(PlainWindowTitle(q(base::Sprintf("%s — %s", T("history.dialog.title"), device.Name))));
  resize(360, 480);

  holder_ = new QStackedWidget(this);
  holder_->setObjectName(QStringLiteral("historyContent"));
  holder_->addWidget(NewLoadingView(q(T("history.loading")), holder_));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->addWidget(holder_);

  // Closing aborts the request; a result that comes later changes nothing.
  connect(this, &QDialog::finished, this, [this](int) {
    // Deletion follows closing with a delay, so an answer can still arrive in between; this flag
    // makes the result handler drop it.
    closed_ = true;
    request_.Cancel();
  });

  // The work holds copies of the service, context, id and generation and does not touch the
  // dialog, which may be gone before the work ends. The second function is the one that uses the
  // dialog.
  tasks::RunThen(
      this,
      [service = std::move(service), ctx = request_, id = device.ID,
       generation]() -> base::Result<std::vector<m::DeviceEvent>> {
        // The device id means something only to the server it came from.
        auto provider = service->ActiveProviderAt(generation);
        // A failed lookup travels as an ordinary error, so showResult() displays it like a failed
        // request.
        if (!provider) return std::unexpected(provider.error());
        auto result = (*provider)->GetDeviceHistory(ctx, id, kHistoryLimit);
        ctx.Cancel();
        return result;
      },
      [this](const base::Result<std::vector<m::DeviceEvent>>& result) {
        if (!closed_) showResult(result);
      });
}

// Covers a dialog destroyed with its parent window, where `finished` is not emitted.
HistoryDialog::~HistoryDialog() { request_.Cancel(); }

// Builds a page with the text centred between two stretches and a close button at the foot.
// Wrapping is asked for with error texts, whose length is not known beforehand.
QWidget* HistoryDialog::messageContent(const QString& text, bool wrap) {
  auto* box = new QWidget(holder_);
  auto* lay = new QVBoxLayout(box);
  auto* label = new QLabel(text, box);
  label->setTextFormat(Qt::PlainText);  // the server's words, never markup
  label->setObjectName(QStringLiteral("historyMessage"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(wrap);
  lay->addStretch();
  lay->addWidget(label);
  lay->addStretch();
  auto* close = new QPushButton(q(T("history.close")), box);
  close->setObjectName(QStringLiteral("historyClose"));
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  lay->addWidget(close);
  return box;
}

// Turns the events into rows through groupEvents() and gives each row a label. The list widget
// starts without a parent; the scroll area takes ownership of it, and the layout in turn hands the
// scroll area to the page.
QWidget* HistoryDialog::buildHistoryContent(const std::vector<m::DeviceEvent>& events) {
  const auto rows = groupEvents(events);
  auto* list = new QWidget();
  auto* box = new QVBoxLayout(list);
  box->setSpacing(6);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const historyRow& r = rows[i];
    // A summary belongs to the row above it, so no line parts them: for a range, a summary and an
    // event, the one separator stands before the event.
    if (i > 0 && r.kind != historySummaryRow) box->addWidget(HorizontalSeparator(list));
    auto* label = new QLabel(list);
    label->setTextFormat(Qt::PlainText);  // event values come from the server
    switch (r.kind) {
      case historyEventRow:
        label->setText(q(r.event.Value + "  —  " + formatEventDate(r.event.Date)));
        break;
      case historyRangeRow:
        label->setText(q(base::Sprintf("%s  %s  ›  %s  %s", r.startEvent.Value, formatEventDateShort(r.startEvent.Date),
                                  r.endEvent.Value, formatEventDateShort(r.endEvent.Date))));
        // Two values and two dates can exceed the dialog's width, and sideways scrolling is
        // switched off below.
        label->setWordWrap(true);
        break;
      case historySummaryRow: {
        label->setText(q(base::Sprintf("    ···  %s  ···", i18n::Tn("history.group.summary", static_cast<long long>(r.count), formatDuration(r.duration)))));
        QFont italic = label->font();
        italic.setItalic(true);
        label->setFont(italic);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(style::CurrentTheme().Color("placeholder").name()));
        break;
      }
    }
    box->addWidget(label);
  }
  // Holds a short list at the top instead of spreading its rows over the height.
  box->addStretch();

  auto* scroll = new QScrollArea();
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);

  auto* content = new QWidget(holder_);
  auto* lay = new QVBoxLayout(content);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(scroll, 1);
  lay->addWidget(HorizontalSeparator(content));
  // Counts events, not rows, so the number can be larger than the rows on view.
  auto* total = new QLabel(q(base::Sprintf("%s: %d", T("history.total"), static_cast<long long>(events.size()))), content);
  total->setObjectName(QStringLiteral("historyTotal"));
  total->setAlignment(Qt::AlignCenter);
  lay->addWidget(total);
  auto* close = new QPushButton(q(T("history.close")), content);
  close->setObjectName(QStringLiteral("historyClose"));
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  lay->addWidget(close);
  return content;
}

void HistoryDialog::showResult(const base::Result<std::vector<m::DeviceEvent>>& result) {
  QWidget* content = nullptr;
  if (!result) content = messageContent(q("Errore: " + result.error().Message()), true);
  else if (result->empty()) content = messageContent(q(T("history.empty")), false);
  else content = buildHistoryContent(*result);
  // Taking a page out of the stack does not delete it, hence the deleteLater(). This also removes
  // the loading page with its spinner.
  while (holder_->count() > 0) {
    QWidget* old = holder_->widget(0);
    holder_->removeWidget(old);
    old->deleteLater();
  }
  holder_->addWidget(content);
  holder_->setCurrentWidget(content);
}

// Opens the dialog and returns at once; the result is filled in later. The returned pointer
// dangles after closing, so a caller that keeps it needs a guarded pointer.
HistoryDialog* ShowHistoryDialog(QWidget* window, std::shared_ptr<backend::Service> service,
                                 const models::Device& device, std::uint64_t generation) {
  auto* dialog = new HistoryDialog(window, std::move(service), device, generation);
  dialog->show();
  return dialog;
}

}  // namespace nidora::widgets
