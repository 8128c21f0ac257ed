// A stand-alone notice window shown instead of the installer (another copy is
// running, or the product is installed already). Texts are message indexes.
#pragma once

namespace nmb {

struct Notice {
    int title_message = 61;
    int body_message = 62;
    int button_message = 3;  // "Exit", raising the Exit input
    bool close_cross = true;
};

inline constexpr Notice kAnotherCopyNotice{61, 62, 3, true};
inline constexpr Notice kInstalledNotice{42, 43, 3, false};

}  // namespace nmb
