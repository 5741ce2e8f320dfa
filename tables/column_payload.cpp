/*
 * Builds a column's payload and its MD5 digest from the same parts in the same order. Dictionary
 * codes 15 and 16 start with a prefix of the code byte and a 16-bit entry count, followed by the
 * entries; then come the record values, then the blob for code 24 only. Because both functions
 * feed identical bytes, the digest matches the payload appended.
 */
#include "tables/column_payload.h"

#include <QCryptographicHash>

#include "infra/byte_codec.h"
#include "tables/column.h"

namespace {

// What stands before a dictionary's entries: its code and the entry count.
QByteArray DictionaryPrefix(uint8_t code, int32_t entryCount) {
    QByteArray out;
    AppendLE(out, code);
    // Only the low 16 bits of the count are kept: 70000 is written as 4464.
    AppendLE(out, uint16_t(entryCount));
    return out;
}

}  // namespace

void AppendColumnPayload(QByteArray& out, uint8_t code, int32_t entryCount, QByteArrayView entries,
                         QByteArrayView values, QByteArrayView blob) {
    if (FieldIsDictionary(code)) {
        out.append(DictionaryPrefix(code, entryCount));
        out.append(entries);
    }
    out.append(values);
    if (code == FieldCode::VarText) {
        out.append(blob);
    }
}

QByteArray ColumnDigest(uint8_t code, int32_t entryCount, QByteArrayView entries, QByteArrayView values,
                        QByteArrayView blob) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (FieldIsDictionary(code)) {
        hash.addData(DictionaryPrefix(code, entryCount));
        hash.addData(entries);
    }
    hash.addData(values);
    if (code == FieldCode::VarText) {
        hash.addData(blob);
    }
    return hash.result();
}

QString DigestHex(QByteArrayView digest) {
    return QString::fromLatin1(digest.toByteArray().toHex().toUpper());
}
