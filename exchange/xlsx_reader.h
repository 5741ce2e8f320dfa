// Reading the first sheet of an XLSX workbook: the archive through libzip (from memory), the
// workbook, its relations, the shared strings and the sheet through QXmlStreamReader. Cells come
// back as text: a shared or inline string as it is, a number as written in the file ("101",
// "55.75", "45000.5" for a date), a Boolean as "1" or "0", an error cell empty.
//
// Any bytes are safe: an archive that is no workbook, parts that inflate beyond the budget, a broken
// XML text or one that xml_guard.h refuses (a document type, entities, long comments), cell
// references outside the limits of sheet.h, cells beyond the memory budget, all give an error with
// the reason. Time and memory grow with the inflated size, never faster. Stateless.
#pragma once

#include <QByteArrayView>

#include "exchange/sheet.h"

// Whether the bytes start like a zip archive (an XLSX file, whatever its name).
bool LooksLikeZip(QByteArrayView bytes);

// `progress` counts inflated bytes of the declared total.
SheetRead ReadXlsx(QByteArrayView bytes, const SheetLimits& limits = {}, const SheetProgress& progress = {});
