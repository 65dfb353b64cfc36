/*
 * Shows one network's settings as a form and writes the edited values back on request. The
 * constructor copies the values into the widgets and keeps no reference to the settings, so Store
 * may be given the same object or another. OK only closes the dialog with Accepted; the caller
 * then has to call Store, or the edits are lost. Settings without a widget here are left as they
 * are.
 */
#include "ui/NetworkDialog.h"

#include "config/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>

namespace {
// The limit covers loaded text as well as typing: setMaxLength cuts a value that is already
// longer.
QLineEdit* Field(const QString& text, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setMaxLength(SettingStringLimit);
    return edit;
}
QLineEdit* Secret(const QString& text, QWidget* parent)
{
    QLineEdit* edit = Field(text, parent);
    // Masks only the display; text() still returns the real characters, which Store reads.
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}
} // namespace

CNetworkDialog::CNetworkDialog(const CSettings& network, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Network"));
    auto* form = new QFormLayout(this);
    Name = Field(network.NetworkName, this);
    Server = Field(network.Server, this);
    MoreServers = Field(network.Servers, this);
    MoreServers->setPlaceholderText(QStringLiteral("tried in turn: host:port, host2"));
    Port = Field(QString::number(network.ServerPort), this);
    // Limits what can be typed, but the OK button does not consult it, so an empty field can still
    // reach Store, which checks the number again. The validator is a child of the field and goes
    // with it.
    Port->setValidator(new QIntValidator(1, 65535, Port));
    Secure = new QCheckBox(QStringLiteral("Secure (TLS) connection"), this);
    Secure->setChecked(network.ServerSecure > 0);
    Nick = Field(network.Nick[0], this);
    Realname = Field(network.Realname, this);
    Pass = Secret(network.ServerPass, this);
    SaslMechanism = new QComboBox(this);
    // Items are added in the order of SaslMechanisms, so an item's index is also its index in that
    // table; both the loop below and Store count on this.
    for (const char* mechanism : SaslMechanisms)
        SaslMechanism->addItem(*mechanism ? QString::fromLatin1(mechanism) : QStringLiteral("(none)"));
    // When no entry matches, the first item stays current, as a combo box selects it by itself
    // when filled.
    for (int i = 0; i < SaslMechanism->count(); ++i)
        if (QLatin1String(SaslMechanisms[i]) == network.SaslMechanism)
            SaslMechanism->setCurrentIndex(i);
    SaslUser = Field(network.SaslUser, this);
    SaslPass = Secret(network.SaslPass, this);
    Channels = Field(network.Channels, this);
    Channels->setPlaceholderText(QStringLiteral("#chan, #other key"));
    Commands = Field(network.ConnectCommands, this);
    Commands->setPlaceholderText(QStringLiteral("/msg NickServ identify pass; /mode me +i"));
    AutoConnect = new QCheckBox(QStringLiteral("Connect at start"), this);
    AutoConnect->setChecked(network.AutoConnect != 0);
    form->addRow(QStringLiteral("Name:"), Name);
    form->addRow(QStringLiteral("Server:"), Server);
    form->addRow(QStringLiteral("Port:"), Port);
    form->addRow(QStringLiteral("More servers:"), MoreServers);
    form->addRow(QString(), Secure);
    form->addRow(QStringLiteral("Nick:"), Nick);
    form->addRow(QStringLiteral("Real name:"), Realname);
    form->addRow(QStringLiteral("Password:"), Pass);
    form->addRow(QStringLiteral("SASL:"), SaslMechanism);
    form->addRow(QStringLiteral("SASL user:"), SaslUser);
    form->addRow(QStringLiteral("SASL password:"), SaslPass);
    form->addRow(QStringLiteral("Channels:"), Channels);
    form->addRow(QStringLiteral("Commands:"), Commands);
    form->addRow(QString(), AutoConnect);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

// Names, servers, nick, channels and commands lose spaces at their ends. The real name, the SASL
// user and both passwords are kept exactly as typed, since a space can be part of a password.
void CNetworkDialog::Store(CSettings& network) const
{
    network.NetworkName = Name->text().trimmed();
    network.Server = Server->text().trimmed();
    network.Servers = MoreServers->text().trimmed();
    bool ok = false;
    const int port = Port->text().toInt(&ok);
    // An unusable port keeps the one network already had: with 6697 stored, an empty field or 0
    // leaves 6697.
    if (ok && port > 0 && port <= 65535)
        network.ServerPort = port;
    network.ServerSecure = Secure->isChecked() ? 1 : 0;
    network.Nick[0] = Nick->text().trimmed();
    network.Realname = Realname->text();
    network.ServerPass = Pass->text();
    const int mechanism = SaslMechanism->currentIndex();
    // Index 0, or -1 for no selection, stores an empty mechanism; the upper bound keeps the lookup
    // inside the table.
    network.SaslMechanism = mechanism > 0 && mechanism < int(std::size(SaslMechanisms))
        ? QString::fromLatin1(SaslMechanisms[mechanism])
        : QString();
    network.SaslUser = SaslUser->text();
    network.SaslPass = SaslPass->text();
    network.Channels = Channels->text().trimmed();
    network.ConnectCommands = Commands->text().trimmed();
    network.AutoConnect = AutoConnect->isChecked() ? 1 : 0;
}
