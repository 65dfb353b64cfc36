#pragma once
// The first start without a settings file: a short list of well-known public networks with
// their TLS ports, the first one chosen, and "Add" for one of the user's own. Choosing sets
// the first network (Server, ServerPort, ServerSecure, NetworkName); nothing is saved until the
// options are.
#include <QDialog>
#include <functional>

class CSettings;
class QListWidget;

struct PublicNetwork {
    const char* Name;
    const char* Server;
    int Port; // TLS
};
extern const PublicNetwork PublicNetworks[4];

class CNetworkChooser : public QDialog {
    Q_OBJECT
public:
    explicit CNetworkChooser(QWidget* parent = nullptr);

    // Row i of the list: a public network, or the last row, "Add".
    QListWidget* List = nullptr;
    // Sets the chosen network into Settings; "Add" edits a network of the user's own first
    // (through EditNetwork, which tests answer). False when nothing was set.
    bool Choose();
    std::function<bool(CSettings& network)> EditNetwork;

    void accept() override;
};
