#pragma once
// The Parlow page: the primary and backup CTI servers (none, an IPv4
// address, a host name or an IPv6 address each) and the preferred addressing.
#include "configui/pages/ConfigPage.h"

class CParlowPage : public ConfigPage {
 public:
  enum ServerKind { kNone = 0, kLocalHost = 1, kIpv4 = 2, kHostName = 3, kIpv6 = 4 };
  // The preference's third button: both address families (preference 2).
  static constexpr int kBothFamilies = 1136;

  CParlowPage();
  void DisplayGetInfo(const CQuenfelTSPUIMsgGetInfo& info);
  void RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info);

  bool OnSetActive() override;
  bool OnKillActive() override;

 protected:
  void OnInitDialog() override;
  void DoDataExchange(halvo::ui::DataExchange& dx) override;
  void OnCommand(int id, halvo::ui::Notify what) override;

 private:
  // The controls and texts of one server.
  struct Server {
    int firstRadio, ipv4Radio, hostRadio, ipv6Radio;
    int ipv4Edit, hostEdit, ipv6Edit;
    int kind = -1;
    std::string ipv4, host, ipv6;
  };
  void ChooseKind(Server& server, int kind);
  void ShowServer(const CQuenfelTSPUIMsgGetInfo& info, Server& server, size_t kindOffset, size_t addressOffset,
            size_t ipv6Offset);
  void Retrieve(const Server& server, uint8_t* record, size_t kindOffset, size_t addressOffset, size_t ipv6Offset);
  bool CheckServer(const Server& server, int ipEnterSlot, int hostEnterSlot, bool addresses);

  Server primary_{1047, 1049, 1050, 1141, 1029, 1030, 1133, -1, {}, {}, {}};
  Server backup_{1051, 1053, 1054, 1142, 1045, 1046, 1134, -1, {}, {}, {}};
  int preference_ = 0;
};
