#pragma once
// One network's settings in a form: its name, server, port and TLS, nick and real name, the
// server password and SASL login (both masked), the channels it joins, the commands it runs after
// the welcome and whether it connects at start.
#include <QDialog>

class CSettings;
class QCheckBox;
class QComboBox;
class QLineEdit;

class CNetworkDialog : public QDialog {
    Q_OBJECT
public:
    // Shows network's values; Store writes the fields back.
    CNetworkDialog(const CSettings& network, QWidget* parent = nullptr);
    void Store(CSettings& network) const;

    QLineEdit *Name, *Server, *MoreServers, *Port, *Nick, *Realname, *Pass, *SaslUser, *SaslPass, *Channels, *Commands;
    QCheckBox *Secure, *AutoConnect;
    QComboBox* SaslMechanism;
};
