// The EPROM in the socket: the selected type, the socket wiring of its
// address and data lines, and the read-mode power-up.
//
// The 28-pin EPROM sits with its pin 1 in socket pin 7, so EPROM pin n is
// socket pin n + 6. Pin 1 is A15 on the 27C512A and VPP on the 27256;
// pin 22 is OE# on the 27256 and OE#/VPP on the 27C512A.
#pragma once

namespace chervil {

// "27C512A" or "27256"; every type-dependent step compares this text.
extern char eprom_model[256];
// Size of the selected type in bytes: 0x10000 or 0x8000.
extern int max_address;

// Socket pins of the control and supply lines.
inline constexpr int pin_a15_vpp = 7;  // A15 (27C512A) / VPP (27256)
inline constexpr int pin_a0 = 16;
inline constexpr int pin_gnd = 20;
inline constexpr int pin_ce = 26;      // CE#
inline constexpr int pin_oe_vpp = 28;  // OE# (27256) / OE#/VPP (27C512A)
inline constexpr int pin_a9 = 30;      // 12 V here selects the signature
inline constexpr int pin_vcc = 34;

bool is_27c512a();
bool is_27256();

// The bus routines change whole latch registers from the library's
// shadows, so CE#, OE#, ground and VCC keep their levels.
void wr_chip_data(unsigned data);     // low 8 bits onto D0-D7
int rd_chip_data();                   // releases D0-D7 and reads them
void wr_chip_address(unsigned address);  // A0-A14, and A15 on the 27C512A

// Powers the EPROM up deselected: 5 V on VCC (and on VPP for the 27256),
// VOP prepared at 12 V on no pin, data released, every address line high.
void chip_init();

}  // namespace chervil
