#pragma once

// The program's style over the desktop's: the same in all but the indicators of radio buttons and
// check boxes. Fusion draws an unchecked one as a disc or square of the base colour whose ring
// is the window colour darkened, which in a dark palette is as dark as the fill, and tells the
// checked one only by a small dot of the text colour. Here an unchecked indicator is a ring that
// stands out from its fill and from what is around it, a checked one is filled with the
// highlight colour and marked in its text colour, and keyboard focus thickens the ring in the
// highlight colour: the two read apart at a glance, in either appearance.

#include <QProxyStyle>

namespace velmorine::widgets {

class IndicatorStyle : public QProxyStyle {
  Q_OBJECT

 public:
  // Takes `base` (the style drawn over) as its own.
  explicit IndicatorStyle(QStyle* base);

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

// Puts the application's style under an IndicatorStyle, once; later calls change nothing.
void useReadableIndicators();

}  // namespace velmorine::widgets
