/*
 * Recognises a 64-bit little-endian x86-64 ELF image from its header bytes alone, so that
 * verify_update_file can reject update files built for another platform.
 */
#include "launcher-core/updater/target_platform.hpp"

#include <cstdint>

namespace zolvantia::core {

bool is_native_launcher_image(std::string_view bytes) {
    // The ELF header of a 64-bit image is 64 bytes long.
    if (bytes.size() < 64) {
        return false;
    }
    if (bytes.substr(0, 4) != std::string_view("\x7f"
                                               "ELF",
                                               4)) {
        return false;
    }
    constexpr unsigned char kClass64 = 2;
    constexpr unsigned char kLittleEndian = 1;
    if (static_cast<unsigned char>(bytes[4]) != kClass64 ||
        static_cast<unsigned char>(bytes[5]) != kLittleEndian) {
        return false;
    }
    constexpr std::uint16_t kMachineX86_64 = 62;
    // e_machine is a little-endian 16-bit field at offsets 18 and 19, so the bytes 0x3e 0x00 give
    // 62.
    const auto machine = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[18]) |
                                                    (static_cast<unsigned char>(bytes[19]) << 8));
    return machine == kMachineX86_64;
}

}  // namespace zolvantia::core
