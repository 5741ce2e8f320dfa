// A watch over the bytes of a workbook's XML part before the XML reader takes them. It refuses what
// office programs never write and what would cost the reader time or memory out of all proportion
// to the file:
//
// - a document type declaration, and with it every entity declaration (any "<!" that does not open
//   a comment or a CDATA section);
// - a comment, CDATA section or processing instruction longer than 4 KB (the reader goes over one
//   again each time more bytes arrive, so long ones cost time that grows with their square);
// - a tag with more than 64 attributes (the reader compares every attribute with every other);
// - a tag, or a run of text between two tags, longer than 1 MB (the reader holds each whole);
// - a NUL byte (a part in UTF-16 or UTF-32, which the watch could not follow).
//
// Fed the part piece by piece as it inflates, in order; keeps its place between pieces. One per part,
// on one thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class XmlGuard {
  public:
    static constexpr qint64 kMaxSpecialBytes = 4096;
    static constexpr int kMaxAttributes = 64;
    static constexpr qint64 kMaxRunBytes = 1024 * 1024;

    // The reason for refusing the part, found in `bytes` or before them; empty while all is well.
    QString Check(QByteArrayView bytes);

  private:
    enum class State { Text, Open, Tag, Comment, CData, Instruction };

    QString Step(char c);
    QString Open(char c);

    State state_ = State::Text;
    // Bytes since the start of the text run, the tag, or the comment, CDATA or instruction.
    qint64 length_ = 0;
    // What follows "<" while it is not yet clear what it opens.
    QByteArray opening_;
    // In a tag: the quote of the attribute value it is in, and how many values it had.
    char quote_ = 0;
    int attributes_ = 0;
    // How many of the characters that end a comment ("-"), CDATA ("]") or instruction ("?") came last.
    int closing_ = 0;
    QString error_;
};
