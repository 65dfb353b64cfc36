#pragma once
#include <QString>
#include <QStringList>

// Splits text into words at one separator character; a run of separators counts as one.
class CTokenizer {
public:
    explicit CTokenizer(const QString& text);
    virtual ~CTokenizer() = default;

    QString CollapseSeparators(QChar separator) const;
    // Tokens minus one; 0 when the text holds no separator.
    int CountSeparators(QChar separator) const;
    // With no separator the whole text, whatever the index.
    QString GetToken(QChar separator, int index) const;
    // Everything after the first separator of the collapsed text.
    QString GetRest(QChar separator) const;
    // Everything after the first separator of the unchanged text.
    QString GetRawRest(QChar separator) const;
    // Tokens 0 .. CountSeparators in one pass, for loops over every token of a long text.
    QStringList Tokens(QChar separator) const;

private:
    QString Text;
};
