#pragma once

// The room of a banner above a pane in a column: the banner whole where the column has room for
// it, else as much of it as the column leaves once the pane below has its minimum height, the
// rest to scroll. However short the window, no part of the banner is pressed over another, and
// the pane keeps what it cannot do without.

#include <QPointer>
#include <QScrollArea>

namespace velmorine::workspace {

class BannerRoom : public QScrollArea {
  Q_OBJECT

 public:
  BannerRoom(QWidget* banner, QWidget* parent);

  // The pane below, which keeps its minimum height; none leaves the column's room to the banner.
  void setPane(QWidget* pane);

  // The least shown of a banner taller than its room: enough to read that it is there and that
  // it scrolls.
  static constexpr int kLeastHeight = 96;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Sets the height the column leaves the banner.
  void fit();

  QPointer<QWidget> pane_;
};

// Holds the pane under the banner as its column sees it: with the pane's minimum height as its
// least, never the height the pane's texts would take at the column's width, which a column
// would give it before the banner.
class PaneSlot : public QWidget {
  Q_OBJECT

 public:
  explicit PaneSlot(QWidget* parent);

  // Takes `pane` in, none to hold nothing (the pane is the caller's to delete).
  void setPane(QWidget* pane);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> pane_;
};

}  // namespace velmorine::workspace
