/*
 * Turns a message key and a language into the words the user sees, from one table fixed at compile
 * time. A key's numeric value is its row in the table, so the enum and the table must keep the
 * same order; nothing but their length ties them together. The plain lookup hands out a view of a
 * row, while the two filling overloads copy that view into a string and put values where the
 * markers stand. Nothing here changes at run time, so lookups may run on several threads at once.
 */
#include "main/host_texts.hpp"

#include <array>

namespace tavrino::app {

namespace {

// One message in both languages. The views point at string literals, so they stay valid for the
// whole run and a caller can keep one without copying it. A marker such as {n} must be spelled
// alike in both columns, because the filling code searches for that exact text and drops the value
// without notice where it finds none.
struct Entry {
  std::string_view en;
  std::string_view vi;
};

// A row is found by position alone. no_window_to_record is 0 and reads the first row,
// picked_window_gone is 1 and reads the second; a key put in the middle of the enum needs its row
// at the same place here, or the messages after it come out shifted by one. Too many rows fail to
// compile, but too few do not: the ones lacking at the end become empty views. Trailing spaces and
// open brackets belong to the text, because the caller appends the rest right behind them.
constexpr std::array<Entry, static_cast<std::size_t>(HostText::count_)> k_texts{{
    {"No open window found to record.", "Chưa tìm thấy cửa sổ đang mở để quay."},
    {"The window picked for recording is no longer open: nothing was recorded. Pick a window on the Record tab.",
     "Cửa sổ đã chọn để quay không còn mở: không có gì được ghi. Hãy chọn một cửa sổ ở thẻ Quay hình."},
    {"No window is picked for recording: pick one on the Record tab.",
     "Chưa chọn cửa sổ để quay: hãy chọn một cửa sổ ở thẻ Quay hình."},
    {"The recording area is off the screen: nothing was recorded. Pick an area on the screen (Ctrl+Shift+F10).",
     "Vùng quay nằm ngoài màn hình: không có gì được ghi. Hãy chọn một vùng trên màn hình (Ctrl+Shift+F10)."},
    {"Too many recordings this second: wait a moment and try again.",
     "Có quá nhiều bản ghi trong giây này: hãy đợi một chút rồi thử lại."},
    {"Could not start recording: ", "Không thể bắt đầu quay: "},
    {"Saved: ", "Đã lưu: "},
    {"Nothing was recorded: the recording stopped before its first frame.",
     "Không có gì được ghi: bản ghi đã dừng trước khung hình đầu tiên."},
    {"The recording could not be saved: its file is gone (", "Không thể lưu bản ghi: tệp đã bị mất ("},
    {"The sound server stopped during recording; the rest of the file has no sound.",
     "Máy chủ âm thanh đã dừng trong khi quay; phần còn lại của tệp không có tiếng."},
    {"Microphone disconnected during recording.", "Micro bị ngắt kết nối trong khi quay."},
    {"System sound was lost during recording.", "Mất âm thanh hệ thống trong khi quay."},
    {"The chosen microphone was not found; recorded from the default one: ",
     "Không tìm thấy micro đã chọn; đã ghi bằng micro mặc định: "},
    {"No microphone could be recorded: the file has no microphone sound.",
     "Không ghi được micro nào: tệp không có tiếng từ micro."},
    {"System sound could not be recorded: the file has no system sound.",
     "Không ghi được âm thanh hệ thống: tệp không có âm thanh hệ thống."},
    {"Some sound could not be written to the file: ", "Một phần âm thanh không ghi được vào tệp: "},
    {"The clicks and cursor for automatic zoom could not be saved: ",
     "Không lưu được các cú nhấp và con trỏ cho tự động thu phóng: "},
    {"You are on the latest version.", "Bạn đang dùng phiên bản mới nhất."},
    {"Downloading verified update...", "Đang tải bản cập nhật an toàn..."},
    {"Level 2 Speech Pack installed!", "Đã cài đặt thành công Gói Cấp độ 2!"},
    {"Copied {n} file(s) — press Ctrl+V to paste", "Đã copy {n} video — bấm Ctrl+V để dán"},
    {"No valid files selected", "No valid files selected"},
    {"Moved {n} file(s) to Trash", "Đã đưa {n} video vào Thùng rác"},
    {"This video is still being recorded: stop the recording before deleting, playing or editing it.",
     "Video này vẫn đang được quay: hãy dừng quay trước khi xóa, phát hoặc chỉnh sửa."},
    {"Settings could not be saved: ", "Không lưu được cài đặt: "},
    {"Video probe failed", "Không đọc được video"},
    {"Cancelled. The unfinished file was removed.", "Đã hủy. Tệp chưa xong đã được xóa."},
    {"The start is past the end of the clip: nothing was exported.",
     "Điểm bắt đầu nằm sau cuối đoạn video: không có gì được xuất."},
    {"Level 2 AI pack not installed yet. Open the Script tab to download or import .zip.",
     "Chưa tải Gói Cấp 2. Mở tab Kịch bản để tải về (~48 MB) hoặc nạp .zip."},
    {"Level 2 pack missing; kept in Timed mode until installed.",
     "Chưa cài Gói Cấp 2 nên đã giữ ở Tự chạy đều. Bạn có thể tải ở thẻ bên dưới."},
    {"Installed offline pack ({items})", "Đã nạp gói ngoại tuyến ({items})"},
    {"Level 2 add-on uninstalled.", "Đã gỡ bỏ Gói Cấp độ 2."},
    {"Waiting for the desktop to share the screen...", "Đang chờ màn hình được chia sẻ..."},
    {"Screen sharing was cancelled: nothing was recorded.", "Đã hủy chia sẻ màn hình: không có gì được ghi."},
    {"Recording on Wayland needs xdg-desktop-portal and the desktop's portal backend "
     "(xdg-desktop-portal-gnome, -kde or -wlr). ",
     "Để quay trên Wayland cần xdg-desktop-portal và bộ portal của môi trường desktop "
     "(xdg-desktop-portal-gnome, -kde hoặc -wlr). "},
    {"The desktop portal offers no screen sharing: install the desktop's portal backend "
     "(xdg-desktop-portal-gnome, -kde or -wlr).",
     "Desktop portal không hỗ trợ chia sẻ màn hình: hãy cài bộ portal của môi trường desktop "
     "(xdg-desktop-portal-gnome, -kde hoặc -wlr)."},
    {"The desktop refused to share the screen.", "Desktop đã từ chối chia sẻ màn hình."},
    {"The desktop shared a screen without telling its size: nothing was recorded.",
     "Desktop chia sẻ màn hình nhưng không cho biết kích thước: không có gì được ghi."},
    {"(screen sharing was stopped by the desktop)", "(desktop đã dừng chia sẻ màn hình)"},
    {"Recording what the desktop shares: ", "Đang quay phần desktop chia sẻ: "},
    {"{n} monitor(s)", "{n} màn hình"},
    {"a window", "một cửa sổ"},
    {"Usage: tavrino [OPTION]\n"
     "Starts Tavrino, or brings the running Tavrino forward. An option acts on the running Tavrino\n"
     "instead, as its hotkeys do; on Wayland, bind these commands to keyboard shortcuts in the\n"
     "desktop's settings.\n"
     "\n"
     "  --toggle-recording  start a recording (after the countdown), or stop the one running\n"
     "  --stop-recording    stop the recording\n"
     "  --pause-recording   pause or resume the recording\n"
     "  --pick-region       pick the region to record\n"
     "  --help              show this help and exit\n"
     "  --version           show the version and exit\n",
     "Cách dùng: tavrino [TÙY CHỌN]\n"
     "Mở Tavrino, hoặc đưa cửa sổ Tavrino đang chạy lên trước. Một tùy chọn sẽ ra lệnh cho Tavrino\n"
     "đang chạy, như các phím tắt của nó; trên Wayland, hãy gán các lệnh này cho phím tắt trong phần\n"
     "cài đặt của desktop.\n"
     "\n"
     "  --toggle-recording  bắt đầu quay (sau khi đếm ngược), hoặc dừng bản đang quay\n"
     "  --stop-recording    dừng quay\n"
     "  --pause-recording   tạm dừng hoặc tiếp tục quay\n"
     "  --pick-region       chọn vùng để quay\n"
     "  --help              hiện hướng dẫn này rồi thoát\n"
     "  --version           hiện phiên bản rồi thoát\n"},
    {"Unknown option: ", "Tùy chọn không hợp lệ: "},
    {"Only one command at a time: ", "Mỗi lần chỉ một lệnh: "},
    {"This option needs a value: ", "Tùy chọn này cần một giá trị: "},
    {"Tavrino is not running. Start it first (run tavrino), then run this command again.",
     "Tavrino chưa chạy. Hãy mở Tavrino trước (chạy tavrino), rồi chạy lại lệnh này."},
    {"Could not reach the running Tavrino:", "Không liên lạc được với Tavrino đang chạy:"},
    {"The running Tavrino did not answer.", "Tavrino đang chạy không trả lời."},
    {"The running Tavrino refused the command:", "Tavrino đang chạy đã từ chối lệnh:"},
    {"Start or stop recording", "Bắt đầu hoặc dừng quay"},
    {"Pause or resume recording", "Tạm dừng hoặc tiếp tục quay"},
    {"Pick the region to record", "Chọn vùng để quay"},
    {"The speech engine can't be verified: the add-on manifest from Tavrino's maker gives no SHA-256 digest "
     "for it. Nothing was installed or loaded. To use a pack you trust, choose \"Install your own .zip\".",
     "Không thể xác minh bộ máy nhận dạng giọng nói: danh mục của nhà phát triển Tavrino không có mã SHA-256 "
     "cho nó. Chưa có gì được cài đặt hay nạp. Để dùng một gói bạn tin cậy, hãy chọn \"Tự cài từ .zip của bạn\"."},
    {"Update download cancelled.", "Đã hủy tải bản cập nhật."},
    {"Countdown cancelled: nothing was recorded.", "Đã hủy đếm ngược: không có gì được ghi."},
    {"No program on this desktop opens videos.", "Máy này chưa có chương trình nào mở được video."},
    {"No file manager on this desktop opens folders.", "Máy này chưa có trình quản lý tệp nào mở được thư mục."},
    {"Could not open the folder {path}: {reason}", "Không mở được thư mục {path}: {reason}"},
    {"Could not open the save folder {path}: {reason}", "Không mở được thư mục lưu {path}: {reason}"},
    {"Could not use {path} as the save folder: {reason}", "Không dùng được {path} làm thư mục lưu: {reason}"},
}};

}  // namespace

// The comparison is exact and case-sensitive: "vi" gives Vietnamese, while "VI", "vi-VN" and an
// empty string give English. A full locale name must be cut down to the bare code before it comes
// here.
Language language_from(std::string_view effective_language) {
  return effective_language == "vi" ? Language::vi : Language::en;
}

// Leaves markers in place: files_copied comes back from this overload with {n} still in it. The
// same goes for {items} in offline_pack_installed, which neither filling overload replaces.
std::string_view host_text(HostText t, Language lang) {
  const auto i = static_cast<std::size_t>(t);
  // count_ equals the table size, so it ends here with an empty view instead of reading past the
  // last row, as does any larger value cast into the enum.
  if (i >= k_texts.size()) return {};
  // Vietnamese is the one tested for, so English is the fallback here just as in language_from.
  return lang == Language::vi ? k_texts[i].vi : k_texts[i].en;
}

// With files_copied, English and n = 3, "Copied {n} file(s)" becomes "Copied 3 file(s)". The
// wording does not bend with the number, so 1 also reads "file(s)".
std::string host_text(HostText t, Language lang, std::size_t n) {
  // The replacement changes the length of the text, so it works on a copy and the shared row stays
  // as it is.
  std::string text(host_text(t, lang));
  // 3 is the length of "{n}". Just the first marker is replaced, so a text that showed the number
  // twice would keep its second marker; a text without one comes back unchanged.
  if (auto at = text.find("{n}"); at != std::string::npos) text.replace(at, 3, std::to_string(n));
  return text;
}

// Meant for the folder messages, which carry both markers. With folder_not_opened, the path
// /videos and the reason "denied", the English result is "Could not open the folder /videos:
// denied". A marker that a text lacks is skipped, and its value does not appear.
std::string host_text(HostText t, Language lang, std::string_view path, std::string_view reason) {
  std::string text(host_text(t, lang));
  // The reason goes in after the path, so a path that reads "{reason}" stays a path.
  if (auto at = text.find("{reason}"); at != std::string::npos) text.replace(at, 8, reason);
  // This takes the first {path} in the text. A reason that itself contains "{path}" survives
  // because the template's own marker stands ahead of it in all three folder messages, in both
  // languages. A translation that put {reason} first would break that, whichever of the two is
  // replaced first.
  if (auto at = text.find("{path}"); at != std::string::npos) text.replace(at, 6, path);
  return text;
}

}  // namespace tavrino::app
