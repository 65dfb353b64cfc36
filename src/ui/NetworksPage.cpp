/*
 * Shows the networks as list rows and edits copies of them until they are applied. Row 0 stands
 * for the global Settings, while row n from 1 up belongs to Working[n - 1] and Values[n - 1], so
 * the two vectors must grow and shrink together. OnInitDialog loads both from ExtraNetworks; Add,
 * Edit and Remove change the copies and call Fill to redraw; ApplyToSettings writes them into the
 * shared records. Connect applies first, so the record it hands over carries the edited values.
 */
#include "ui/NetworksPage.h"

#include "ui/NetworkDialog.h"
#include "ui/OptionsPages.h"

#include <QListWidget>
#include <QPushButton>

namespace {
using K = ControlKind;
// clang-format off
const PageTemplate NetworksTemplate = {"Networks", 134, 150, {
    {-1, K::Label, "Networks:", 5, 5, 60, 10},
    {optid::NetworkAdd, K::PushButton, "&Add", 5, 120, 28, 14},
    {optid::NetworkEdit, K::PushButton, "&Edit", 35, 120, 28, 14},
    {optid::NetworkRemove, K::PushButton, "&Remove", 65, 120, 30, 14},
    {optid::NetworkConnect, K::PushButton, "Co&nnect", 97, 120, 32, 14},
}};
// clang-format on

QString RowText(const CSettings& network, bool first)
{
    // With server "host", port 6697 and ServerSecure 1 the address part reads "host:6697 (TLS)";
    // zero or a negative value adds no mark.
    const QString secure = network.ServerSecure > 0 ? QStringLiteral(" (TLS)") : QString();
    QString text = NetworkDisplayName(network) + QStringLiteral(" \u2014 ") + network.Server + QLatin1Char(':')
        + QString::number(network.ServerPort) + secure;
    if (first)
        text += QStringLiteral(" [first]");
    if (network.AutoConnect)
        text += QStringLiteral(" [at start]");
    return text;
}
} // namespace

CNetworksPage::CNetworksPage(QWidget* parent)
    : COptionsPage(NetworksTemplate, parent)
{
    // Store runs only after the dialog was accepted. The callback can be replaced, and Add and
    // Edit do nothing to the lists when it is empty.
    EditNetwork = [this](CSettings& network) {
        CNetworkDialog dialog(network, this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        dialog.Store(network);
        return true;
    };
}

void CNetworksPage::OnInitDialog()
{
    // The base runs first because it makes the template's buttons, which wire then looks up by id.
    COptionsPage::OnInitDialog();
    List = new QListWidget(this);
    List->setGeometry(DialogUnits().ToPixels(QRect(5, 16, 124, 100)));
    AddControl(optid::NetworkList, List);
    // Working shares its records with ExtraNetworks, so the contents are copied into Values to
    // keep edits on the page.
    Working = ExtraNetworks;
    Values.clear();
    for (const std::shared_ptr<CNetwork>& network : Working)
        Values.push_back(network->Values);
    Fill();
    auto wire = [this](int id, void (CNetworksPage::*slot)()) {
        if (auto* button = qobject_cast<QPushButton*>(GetDlgItem(id)))
            connect(button, &QPushButton::clicked, this, slot);
    };
    wire(optid::NetworkAdd, &CNetworksPage::Add);
    wire(optid::NetworkEdit, &CNetworksPage::Edit);
    wire(optid::NetworkRemove, &CNetworksPage::Remove);
    wire(optid::NetworkConnect, &CNetworksPage::Connect);
    connect(List, &QListWidget::itemDoubleClicked, this, &CNetworksPage::Edit);
}

void CNetworksPage::Fill()
{
    const int row = List->currentRow();
    List->clear();
    List->addItem(RowText(Settings, true));
    for (const CSettings& values : Values)
        List->addItem(RowText(values, false));
    // No selection (-1) becomes row 0, and after removing the last of three rows the old row 2 is
    // clamped to 1. The Settings row keeps the upper bound from falling below 0.
    List->setCurrentRow(std::clamp(row, 0, List->count() - 1));
}

void CNetworksPage::Add()
{
    CSettings values;
    // A new network starts as the first one's user: same nick and name, a secure connection.
    values.Nick[0] = Settings.Nick[0];
    values.Ident = Settings.Ident;
    values.Realname = Settings.Realname;
    values.ServerPort = 6697;
    values.ServerSecure = 1;
    values.Server.clear();
    // The form runs before either vector grows, so cancelling leaves no half-made entry.
    if (!EditNetwork || !EditNetwork(values))
        return;
    Working.push_back(std::make_shared<CNetwork>());
    Values.push_back(values);
    Fill();
    List->setCurrentRow(List->count() - 1);
}

void CNetworksPage::Edit()
{
    const int row = List->currentRow();
    if (row == 0) {
        if (ShowFirstNetworkPage)
            ShowFirstNetworkPage();
        return;
    }
    if (row < 1 || row > int(Values.size()) || !EditNetwork)
        return;
    CSettings values = Values[size_t(row - 1)];
    if (EditNetwork(values)) {
        Values[size_t(row - 1)] = values;
        Fill();
    }
}

void CNetworksPage::Remove()
{
    const int row = List->currentRow();
    // The first network is the classic keys of the file: it stays.
    if (row < 1 || row > int(Values.size()))
        return;
    Working.erase(Working.begin() + (row - 1));
    Values.erase(Values.begin() + (row - 1));
    Fill();
}

void CNetworksPage::Connect()
{
    const int row = List->currentRow();
    if (row < 0)
        return;
    // A network just added has a default record until its values are stored, so this must come
    // before the record is passed on.
    ApplyToSettings();
    SaveSettings();
    if (ConnectNetwork)
        ConnectNetwork(row == 0 ? nullptr : Working[size_t(row - 1)]);
}

void CNetworksPage::ApplyToSettings()
{
    // The records stay the ones the sessions hold: their values change in place.
    for (size_t i = 0; i < Working.size(); ++i) {
        CSettings& values = Working[i]->Values;
        CSettings edited = Values[i];
        // Values travel through their text form, limited to the rows IsNetworkSetting accepts; a
        // record's other settings are left alone.
        for (const SettingsRow& row : SettingsTable)
            if (IsNetworkSetting(row))
                StoreSettingValue(row, values, FormatSettingValue(row, edited));
    }
    // Removed networks leave the list here; a record lives on while another shared_ptr holds it.
    ExtraNetworks = Working;
}
