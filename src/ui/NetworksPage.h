#pragma once
// The Networks page of the options: every network in a list (the first is the one the
// Connection, Nicks and Login pages set), with Add, Edit, Remove and Connect. Changes to the
// list take effect with OK or Apply; Connect applies them first.
#include "config/Networks.h"
#include "ui/OptionsPage.h"

#include <functional>
#include <memory>
#include <vector>

class QListWidget;

class CNetworksPage : public COptionsPage {
    Q_OBJECT
public:
    explicit CNetworksPage(QWidget* parent = nullptr);
    void ApplyToSettings() override;

    // Edits a network's values in a form; false when the user cancelled. Tests answer here.
    std::function<bool(CSettings& network)> EditNetwork;
    // Opens a server window for the network (null: the first) and connects it.
    std::function<void(const std::shared_ptr<CNetwork>& network)> ConnectNetwork;
    // The first network's page: its Edit shows that page instead of a form.
    std::function<void()> ShowFirstNetworkPage;

    void Add();
    void Edit();
    void Remove();
    void Connect();

    QListWidget* List = nullptr;
    // The networks after the first as the page has them; ApplyToSettings makes them the list.
    std::vector<std::shared_ptr<CNetwork>> Working;

protected:
    void OnInitDialog() override;

private:
    void Fill();
    // The working record's values for a row: edits go into copies until applied.
    std::vector<CSettings> Values;
};
