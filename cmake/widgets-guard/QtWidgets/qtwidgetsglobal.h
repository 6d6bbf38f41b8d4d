// Every Qt Widgets header includes this one first. This folder is on every target's include
// path ahead of Qt's own (tzroot), so that a target that does not link Qt Widgets cannot
// reach them by their module path ("QtWidgets/QWidget") either: Qt Core puts the folder of
// every Qt module on the include path. A target that links Qt Widgets gets Qt's own header.
#ifndef QT_WIDGETS_LIB
#error "a Qt Widgets header, included from a target that does not link Qt Widgets"
#else
#include_next <QtWidgets/qtwidgetsglobal.h>
#endif
