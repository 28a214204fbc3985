/*
 * Builds the form once in the constructor, then keeps it in step with the field texts, the pick
 * and the viewer's published state. refresh() derives the instruction, the visible target control
 * and the button's enabled state anew from all of these, so a handler only changes its own input
 * and calls it. pair() hands texts and pick to the viewer; progress and failure come back through
 * the bound state, while the completion only empties the form after a success. pick() empties the
 * link and takeLink() drops the pick, so the two targets replace each other.
 */
#include "ui/pairing_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "ui/dot_ring.h"
#include "ui/elided_label.h"
#include "ui/field_box.h"
#include "ui/legend.h"
#include "ui/plain_text.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "viewer/pairing_input.h"

namespace tessaranth::ui {

namespace {

// The label has no parent yet; the layout it is added to gives it one. Plain text format keeps
// markup characters in a computer's name or an error sentence from being read as rich text.
QLabel* paragraph(const QFont& font, const QColor& colour) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  setTextColour(label, colour);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return label;
}

}  // namespace

PairingPanel::PairingPanel(ViewerPort& viewer, Executor& main, QWidget* parent, bool snapshot)
    : Panel(parent), viewer_(viewer), main_(main) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kSpacing);

  instruction_ = paragraph(vemFont(QStringLiteral("Inter"), 12), Vem::ink2());
  layout->addWidget(instruction_);

  linkBox_ = new FieldBox(QStringLiteral("Pairing link or address"),
                          QStringLiteral("Pairing link or address"),
                          vemFont(QStringLiteral("Inter"), 12.5));
  layout->addWidget(linkBox_);

  pickedRow_ = new QWidget;
  auto* pickedLayout = new QHBoxLayout(pickedRow_);
  pickedLayout->setContentsMargins(0, 0, 0, 0);
  pickedLayout->setSpacing(kSpacing);
  // The caption style on a label that gives way: a long name never widens the window.
  pickedName_ = new ElidedLabel;
  pickedName_->setFont(Legend::font(10.5));
  setTextColour(pickedName_, Vem::amber());
  // The stretch gives the name all the spare width, so the button keeps its own size and the name
  // is what shortens.
  pickedLayout->addWidget(pickedName_, 1);
  another_ = new VemButton(QStringLiteral("Another computer"));
  connect(another_, &QAbstractButton::clicked, this, [this] { clearPick(); });
  pickedLayout->addWidget(another_);
  pickedRow_->hide();
  layout->addWidget(pickedRow_);

  auto* codeRow = new QHBoxLayout;
  codeRow->setContentsMargins(0, 0, 0, 0);
  codeRow->setSpacing(kSpacing);
  codeBox_ = new FieldBox(QStringLiteral("Code"), QStringLiteral("Code  XXXX-XXXX"),
                          vemFont(QStringLiteral("IBM Plex Mono"), 13, QFont::Medium));
  codeBox_->setFixedWidth(kCodeWidth);
  codeRow->addWidget(codeBox_, 0, Qt::AlignVCenter);
  pair_ = new VemButton(QStringLiteral("Pair"), VemButton::Kind::primary);
  connect(pair_, &QAbstractButton::clicked, this, [this] { pair(); });
  codeRow->addWidget(pair_, 0, Qt::AlignVCenter);
  DotRing::Values ring;
  ring.dots = kRingDots;
  ring.dotSize = kRingDotSize;
  ring.color = Vem::amber();
  ring.travelling = true;
  ring_ = new DotRing(ring);
  ring_->setFixedSize(kRingSize, kRingSize);
  ring_->hide();
  codeRow->addWidget(ring_, 0, Qt::AlignVCenter);
  // Takes the spare width, which keeps the controls together at the leading edge whether the ring
  // shows or not.
  codeRow->addStretch(1);
  layout->addLayout(codeRow);

  if (snapshot) {
    linkBox_->showStatic();
    codeBox_->showStatic();
  }

  error_ = paragraph(vemFont(QStringLiteral("Inter"), 11.5), Vem::red());
  error_->hide();
  layout->addWidget(error_);
  addWidget(column);

  // The instruction follows the link as it is typed or pasted.
  connect(&linkField(), &QLineEdit::textChanged, this, [this] { refresh(); });
  // Return in the code field pairs; the link field commits nothing.
  connect(&codeField(), &QLineEdit::returnPressed, this, [this] { pair(); });

  // Bound only after the widgets exist, because these handlers reach the ring, the button and the
  // error label.
  ViewerPort::State& state = viewer_.state();
  ui::bind(state.pairing, this, [this](bool pairing) { refreshPairing(pairing); });
  ui::bind(state.browsingFailed, this, [this](bool) { refresh(); });
  ui::bind(state.pairError, this, [this](const std::optional<std::string>& sentence) {
    error_->setText(sentence ? plainParagraphs(QString::fromStdString(*sentence)) : QString());
    error_->setVisible(sentence.has_value());
  });
  refresh();
}

// The pick is set before the link is cleared: clearing emits textChanged, which runs refresh() at
// once and must already see the pick. An empty field emits nothing, hence the refresh() here as
// well. Listeners are told after it, when focusChain() and the visible controls agree. Text
// already in the code field stays.
void PairingPanel::pick(const NearbyComputer& computer) {
  picked_ = computer;
  linkField().clear();
  refresh();
  if (onPickedChanged) onPickedChanged();
  codeField().setFocus(Qt::OtherFocusReason);
}

// Without a pick this does nothing, so listeners hear of real changes only.
void PairingPanel::clearPick() {
  if (!picked_) return;
  picked_.reset();
  refresh();
  if (onPickedChanged) onPickedChanged();
}

// Drops the pick before setting the text, whose signal runs refresh(). Setting the text the field
// already holds emits no signal, so refresh() is also called directly. Listeners are told only if
// there was a pick to lose.
void PairingPanel::takeLink(const std::string& link) {
  const bool hadPick = picked_.has_value();
  picked_.reset();
  linkField().setText(QString::fromStdString(link));
  refresh();
  if (hadPick && onPickedChanged) onPickedChanged();
}

void PairingPanel::pairAgainAt(const std::string& target) {
  takeLink(target);
  codeField().clear();
  codeField().setFocus(Qt::OtherFocusReason);
}

// Return in the code field gets here without passing the button's enabled state, so a running
// attempt is checked for here too. An empty target or code is handed on as it stands.
void PairingPanel::pair() {
  if (viewer_.state().pairing.get()) return;
  // The completion may come after the window is gone.
  viewer_.pair(link(), code(), picked_, [guard = QPointer<PairingPanel>(this)](bool paired) {
    if (!guard || !paired) return;
    // A failure returned above, so the texts and the pick stay for another try. clearPick()
    // returns early when a link was used, hence the separate refresh().
    guard->linkField().clear();
    guard->codeField().clear();
    guard->clearPick();
    guard->refresh();
  });
}

// A pick outranks the link text. Text that does not parse, such as a half-typed link, or that
// names no Linux system falls through to the general sentence.
QString PairingPanel::instructions(const std::optional<NearbyComputer>& picked,
                                   const std::string& link, bool browsingFailed) {
  if (picked) {
    if (picked->system.isLinux()) {
      return QString::fromStdString(picked->system.pairingHint(picked->name)) +
             QStringLiteral(" Type it here.");
    }
    return QStringLiteral("Type the code ") + QString::fromStdString(picked->name) +
           QStringLiteral(" shows in its Vembarlow window.");
  }
  const std::optional<PairingInput> input = PairingInput::parse(link, false);
  if (input && input->os == "linux") {
    const HostSystem linuxHost{HostSystem::OS::linux, std::nullopt};
    return QString::fromStdString(linuxHost.pairingHint("that computer")) +
           QStringLiteral(" Type it here if the link doesn't carry it.");
  }
  const QString where = QStringLiteral(
      "A Mac shows an 8-character code in its Vembarlow window; a Linux computer shows one in "
      "its Vembarlow window or prints one with vembarlow-host pair. ");
  if (browsingFailed) {
    // Nothing can be picked under Nearby: the link or the address serves on this network too.
    return where + QStringLiteral("Paste its pairing link here, or type its address and the code.");
  }
  return where + QStringLiteral(
                     "Pick it under Nearby and type the code, or paste its pairing link here. "
                     "Elsewhere (another network, a VPN): its address and the code.");
}

// Taken from the clock rather than counted per tick, so a late tick makes the dot jump but never
// slows its turn. At 3.0 s the remainder is 0.6, which gives phase 0.5. fmod keeps the sign of its
// first argument, so a time before the clock's epoch is shifted up: -0.3 s gives -0.25, then 0.75.
double PairingPanel::ringPhase(MonoTime now) {
  const double seconds = toSeconds(now.time_since_epoch());
  const double phase = std::fmod(seconds, kRingTurn) / kRingTurn;
  return phase < 0 ? phase + 1 : phase;
}

std::string PairingPanel::link() const { return linkField().text().toStdString(); }

std::string PairingPanel::code() const { return codeField().text().toStdString(); }

QLineEdit& PairingPanel::linkField() const { return linkBox_->field(); }

QLineEdit& PairingPanel::codeField() const { return codeBox_->field(); }

QString PairingPanel::instruction() const { return instruction_->text(); }

// isHidden() tells whether the row itself was hidden, so the answer also holds while the window is
// not on screen. The label keeps its last name after a pick is cleared, so its text alone would
// not do.
QString PairingPanel::shownPickedName() const {
  return pickedRow_->isHidden() ? QString() : pickedName_->fullText();
}

QString PairingPanel::error() const { return error_->isHidden() ? QString() : error_->text(); }

// Must match what refresh() shows: the first entry is whichever of the two target controls is
// visible. It is built per call, so a caller has to ask again when the pick changes.
std::vector<QWidget*> PairingPanel::focusChain() const {
  return {picked_ ? static_cast<QWidget*>(another_) : &linkField(), &codeField(), pair_};
}

void PairingPanel::refresh() {
  instruction_->setText(
      plainParagraphs(instructions(picked_, link(), viewer_.state().browsingFailed.get())));
  linkBox_->setVisible(!picked_);
  pickedRow_->setVisible(picked_.has_value());
  if (picked_) {
    pickedName_->setFullText(
        Legend::shown(QStringLiteral("Pairing with ") + QString::fromStdString(picked_->name)));
  }
  // A target is enough to enable the button; a missing code does not hold it back.
  pair_->setEnabled(!viewer_.state().pairing.get() && (picked_ || !linkField().text().isEmpty()));
}

void PairingPanel::refreshPairing(bool pairing) {
  pair_->setLabel(pairing ? QStringLiteral("Pairing…") : QStringLiteral("Pair"));
  ring_->setVisible(pairing);
  if (pairing) {
    // Places the dot for the current time now, so the ring does not appear at the phase where the
    // last attempt left it.
    tick();
    ticking_ = main_.every(kFrame, [guard = QPointer<PairingPanel>(this)] {
      if (guard) guard->tick();
    });
  } else {
    ticking_.cancel();
  }
  refresh();
}

void PairingPanel::tick() { ring_->setPhase(ringPhase(main_.clock().now())); }

}  // namespace tessaranth::ui
