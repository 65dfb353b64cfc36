// The nick list draws what the network state knows of each member: away members greyed, and a
// tooltip with user and host, account, away message and real name. A change redraws one row.
#include "ServerFixture.h"
#include "ui/ChannelWnd.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class NickListPresence : public ServerFixture {
protected:
    // Brings the server window into #a by feeding in a welcome, our own JOIN, the names and their
    // end. The JOIN counts as ours because Session.Nick is also "me". The names carry user and
    // host, so tooltips have both from the start. Returns null if no channel window came up, which
    // the caller checks.
    CChannelWnd* Join()
    {
        Create();
        Server->Session.Nick = QStringLiteral("me");
        for (const char* line : {":srv 001 me :Welcome", ":me!u@h JOIN #a",
                                 ":srv 353 me = #a :me @op!o@op.host bob!b@bob.host alice!a@alice.host",
                                 ":srv 366 me #a :End of NAMES list"})
            Server->DispatchLine(QString::fromUtf8(line));
        return dynamic_cast<CChannelWnd*>(Server->FindConversation(QStringLiteral("#a")));
    }
    // Looks for the line as displayed, prefix included: "@op" is found, "op" is not. Gives -1 when
    // there is no such row.
    static int RowOf(CChannelWnd* window, const QString& line)
    {
        return int(window->NickList->Lines().indexOf(line));
    }
    static QVariant Data(CChannelWnd* window, const QString& line, int role)
    {
        QAbstractItemModel* model = window->NickList->model();
        return model->data(model->index(RowOf(window, line), 0), role);
    }
};

TEST_F(NickListPresence, AwayMembersAreGreyedAndTheTooltipTellsWhoTheyAre)
{
    CChannelWnd* window = Join();
    ASSERT_NE(window, nullptr);
    ASSERT_GE(RowOf(window, QStringLiteral("bob")), 0) << window->NickList->Lines().join(' ').toStdString();
    // Records the rows the model reports as changed, which are the ones the view redraws.
    QSignalSpy changed(window->NickList->model(), &QAbstractItemModel::dataChanged);

    struct Step {
        const char* What;
        const char* Line;
        const char* Member;   // the row that changes
        bool Grey;
        const char* Tooltip;
    };
    // State carries over from step to step: bob's account stays while he comes back from away. An
    // unknown account has no tooltip line, whereas "ACCOUNT *" gives "Not logged in". In the WHO
    // reply the G in "G@" means away; it brings no message, so the line is just "Away".
    const Step steps[] = {
        {"as listed", nullptr, "bob", false, "bob (b@bob.host)"},
        {"away with a message", ":bob!b@bob.host AWAY :gone fishing", "bob", true,
         "bob (b@bob.host)\nAway: gone fishing"},
        {"logged in", ":bob!b@bob.host ACCOUNT bobacct", "bob", true,
         "bob (b@bob.host)\nLogged in as bobacct\nAway: gone fishing"},
        {"back", ":bob!b@bob.host AWAY", "bob", false, "bob (b@bob.host)\nLogged in as bobacct"},
        {"logged out", ":bob!b@bob.host ACCOUNT *", "bob", false, "bob (b@bob.host)\nNot logged in"},
        {"a prefixed member, away by WHO", ":srv 352 me #a o op.host srv op G@ :0 Op Real", "@op", true,
         "op (o@op.host)\nAway\nOp Real"},
        {"a new host", ":alice!a@alice.host CHGHOST a2 new.host", "alice", false, "alice (a2@new.host)"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.What);
        // Drops the signals of earlier steps, so the count below belongs to this line alone.
        changed.clear();
        if (s.Line)
            Server->DispatchLine(QString::fromUtf8(s.Line));
        const QString member = QString::fromUtf8(s.Member);
        const QVariant color = Data(window, member, Qt::ForegroundRole);
        // A member who is present has no colour of its own or at least not the away colour; both
        // count as not grey.
        EXPECT_EQ(color.isValid() && color.value<QColor>() == CNickListModel::AwayColor(), s.Grey);
        EXPECT_EQ(Data(window, member, Qt::ToolTipRole).toString(), QString::fromUtf8(s.Tooltip));
        if (s.Line) {
            // Exactly the member's row is redrawn.
            ASSERT_EQ(changed.size(), 1);
            EXPECT_EQ(changed.first().at(0).value<QModelIndex>().row(), RowOf(window, member));
        }
    }
    // The others stay as they are.
    EXPECT_FALSE(Data(window, QStringLiteral("alice"), Qt::ForegroundRole).isValid());
    // If the two colours were equal, away members would look like everyone else although the
    // checks above pass.
    EXPECT_NE(CNickListModel::AwayColor(), window->NickList->palette().color(QPalette::Text));
}

} // namespace
