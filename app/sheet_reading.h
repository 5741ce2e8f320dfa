// Reading an import file without holding up the window: the file is read on a thread of its own
// while the window goes on taking its events (the session's notices among them), behind a modal
// progress dialog that shows how far the reading has come and whose "Остановить" ends it (the read
// then gives SheetReadStopped() as its error).
//
// Thread-safety: called on the UI thread, which it returns to once the reading thread has ended.
#pragma once

#include <QString>

#include "exchange/sheet.h"

class QWidget;

SheetRead ReadSheetFileBehindProgress(const QString& path, QWidget* parent);
