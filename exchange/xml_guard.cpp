#include "xml_guard.h"

namespace {

const QByteArray kComment = "!--";
const QByteArray kCData = "![CDATA[";

}  // namespace

QString XmlGuard::Check(QByteArrayView bytes) {
    for (qsizetype i = 0; i < bytes.size() && error_.isEmpty(); ++i) {
        error_ = Step(bytes[i]);
    }
    return error_;
}

QString XmlGuard::Step(char c) {
    if (c == '\0') {
        return QStringLiteral("в ней нулевой байт (часть не в кодировке UTF-8)");
    }
    ++length_;
    switch (state_) {
        case State::Text:
            if (c == '<') {
                state_ = State::Open;
                opening_.clear();
                length_ = 1;
            } else if (length_ > kMaxRunBytes) {
                return QStringLiteral("текст длиннее %1 МБ без единого тега").arg(kMaxRunBytes >> 20);
            }
            return {};
        case State::Open:
            return Open(c);
        case State::Tag:
            if (length_ > kMaxRunBytes) {
                return QStringLiteral("тег длиннее %1 МБ").arg(kMaxRunBytes >> 20);
            }
            if (quote_ != 0) {
                quote_ = c == quote_ ? 0 : quote_;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '=' && ++attributes_ > kMaxAttributes) {
                return QStringLiteral("тег с более чем %1 атрибутами").arg(kMaxAttributes);
            } else if (c == '>') {
                state_ = State::Text;
                length_ = 0;
            }
            return {};
        case State::Comment:
        case State::CData:
        case State::Instruction: {
            const char last = state_ == State::Comment ? '-' : state_ == State::CData ? ']' : '?';
            const int needed = state_ == State::Instruction ? 1 : 2;
            if (c == '>' && closing_ >= needed) {
                state_ = State::Text;
                length_ = 0;
            } else if (length_ > kMaxSpecialBytes) {
                const QString what = state_ == State::Comment ? QStringLiteral("комментарий")
                                     : state_ == State::CData ? QStringLiteral("раздел CDATA")
                                                              : QStringLiteral("инструкция обработки");
                return QStringLiteral("%1 длиннее %2 байт").arg(what).arg(kMaxSpecialBytes);
            }
            closing_ = c == last ? closing_ + 1 : 0;
            return {};
        }
    }
    return {};
}

// Decides what "<" opened once the bytes after it tell.
QString XmlGuard::Open(char c) {
    opening_ += c;
    if (opening_.size() == 1 && c != '!') {
        state_ = c == '?' ? State::Instruction : State::Tag;
        quote_ = 0;
        attributes_ = 0;
        closing_ = 0;
        if (c == '>') {
            state_ = State::Text;
            length_ = 0;
        }
        return {};
    }
    if (opening_ == kComment || opening_ == kCData) {
        state_ = opening_ == kComment ? State::Comment : State::CData;
        closing_ = 0;
        return {};
    }
    if (!kComment.startsWith(opening_) && !kCData.startsWith(opening_)) {
        return QStringLiteral("в ней объявление типа документа или сущности (<%1…)")
            .arg(QString::fromLatin1(opening_));
    }
    return {};
}
