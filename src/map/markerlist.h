#pragma once

#include <QString>

namespace tarnwick {

// Text as an item of a list the page splits at "|": the same text without any "|" of its own.
QString ListItemText(const QString& text);

// The four parallel lists a full reload hands the page in one call. Every item is followed by "|",
// an empty one too, and loses any "|" of its own (ListItemText), so the lists stay aligned item by
// item.
struct MarkerLists {
    QString x;
    QString y;
    QString keys;
    QString labels;

    void append(const QString& itemX, const QString& itemY, const QString& key, const QString& label);
    // Room for lists of about this many characters, so that a long list is not copied as it grows.
    void reserve(qsizetype xChars, qsizetype yChars, qsizetype keyChars, qsizetype labelChars);
    // Room for the markers of every one of `records`, their texts named by the four members.
    template <typename Records, typename Record = typename Records::value_type>
    void reserveFor(const Records& records, QString Record::*itemX, QString Record::*itemY, QString Record::*key,
                    QString Record::*label) {
        qsizetype xChars = 0, yChars = 0, keyChars = 0, labelChars = 0;
        for (const Record& r : records) {
            xChars += (r.*itemX).size() + 1;
            yChars += (r.*itemY).size() + 1;
            keyChars += (r.*key).size() + 1;
            labelChars += (r.*label).size() + 1;
        }
        reserve(xChars, yChars, keyChars, labelChars);
    }
    // Both coordinate lists longer than 6 characters: only then is a reload worth a page call.
    bool longEnough() const { return x.size() > 6 && y.size() > 6; }
};

// ToInt64(text) > 0, with a number too large for 64 bits counting as not positive: such a value is
// no usable coordinate or count.
bool IsPositiveNumber(const QString& text);

// ToInt64(text), quicker for plain digits; throws as it does outside the 64-bit range.
qint64 QuickToInt64(const QString& text);

// ToInt64(text), or 0 when the digits lie outside the 64-bit range.
qint64 NumberOrZero(const QString& text);

} // namespace tarnwick
