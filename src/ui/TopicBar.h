#pragma once
// A channel's topic above its text: the whole of it readable (the line scrolls, the hover
// shows it with who set it and when), and set by editing it where the user may.
#include <QLineEdit>
#include <QString>

class CChannel;

class CTopicBar : public QLineEdit {
    Q_OBJECT
public:
    explicit CTopicBar(CChannel* channel, QWidget* parent = nullptr);

    // Shows what the network state holds now; the text being edited is left alone.
    void Refresh();
    // Whether the user may set the topic: the channel is not +t, or the user is a
    // (half-)operator there.
    bool MaySet() const;
    // What the line shows when the channel has no topic.
    static QString NoTopicText() { return QStringLiteral("(no topic)"); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Enter: sends the edited topic; the server's TOPIC echo shows it.
    void Submit();
    // Back to the topic as known, the keyboard to the input line.
    void Done();

    CChannel* Channel;
    QString Shown; // the topic's plain text as last shown
};
