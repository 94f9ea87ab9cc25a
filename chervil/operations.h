// chervil's chip commands: read, blank check, verify, signature and
// programming, each powering the socket itself and switching it off on
// every path.
#pragma once

namespace chervil {

// The EPROM image, sized for the 27C512A; the selected type uses the first
// max_address bytes.
inline constexpr int eprom_size = 0x10000;
extern unsigned char eprom[eprom_size];
// The last signature read: manufacturer code, device code.
extern unsigned char signature[2];

void read();
void blank_check();
void verify();
void read_signature();
void write();  // programming; refused when the delay loop is not calibrated

}  // namespace chervil
