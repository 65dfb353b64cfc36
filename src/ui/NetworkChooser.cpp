/*
 * Lets the user pick a network from a fixed table or enter one by hand, and writes the result into
 * the global Settings. OK and a double click both end in accept, which calls Choose and closes the
 * dialog only if a network was set. The list rows follow the table's order, so a row number
 * doubles as a table index.
 */
#include "ui/NetworkChooser.h"

#include "config/Settings.h"
#include "ui/NetworkDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

const PublicNetwork PublicNetworks[4] = {
    {"Libera.Chat", "irc.libera.chat", 6697},
    {"OFTC", "irc.oftc.net", 6697},
    {"EFnet", "irc.efnet.org", 6697},
    {"Rizon", "irc.rizon.net", 6697},
};

CNetworkChooser::CNetworkChooser(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Choose a network"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Where do you want to chat?"), this));
    List = new QListWidget(this);
    for (const PublicNetwork& network : PublicNetworks)
        List->addItem(QStringLiteral("%1 (%2, TLS port %3)")
                          .arg(QLatin1String(network.Name), QLatin1String(network.Server))
                          .arg(network.Port));
    // Has to stay last: Choose recognises it by its row being equal to the table's size, 4.
    List->addItem(QStringLiteral("Add..."));
    List->setCurrentRow(0);
    layout->addWidget(List, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CNetworkChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(List, &QListWidget::itemDoubleClicked, this, &CNetworkChooser::accept);
    layout->addWidget(buttons);
    EditNetwork = [this](CSettings& network) {
        CNetworkDialog dialog(network, this);
        // Cancel returns before Store, so the passed settings stay as they were.
        if (dialog.exec() != QDialog::Accepted)
            return false;
        dialog.Store(network);
        return true;
    };
}

bool CNetworkChooser::Choose()
{
    const int row = List->currentRow();
    const int count = int(std::size(PublicNetworks));
    if (row >= 0 && row < count) {
        Settings.NetworkName = QString::fromLatin1(PublicNetworks[row].Name);
        Settings.Server = QString::fromLatin1(PublicNetworks[row].Server);
        Settings.ServerPort = PublicNetworks[row].Port;
        Settings.ServerSecure = 1;
        return true;
    }
    // Without a current row, currentRow is -1, which fails both tests and sets nothing.
    if (row != count || !EditNetwork)
        return false;
    // Edited as a copy, so cancelling leaves Settings alone. Server and name start blank, while
    // the nick and the other values carry over.
    CSettings network = Settings;
    network.Server.clear();
    network.NetworkName.clear();
    if (!EditNetwork(network))
        return false;
    Settings = network;
    return true;
}

void CNetworkChooser::accept()
{
    if (Choose())
        QDialog::accept();
}
