#include "main/host_texts.hpp"

#include <array>

namespace tavrino::app {

namespace {

struct Entry {
  std::string_view en;
  std::string_view vi;
};

constexpr std::array<Entry, static_cast<std::size_t>(HostText::count_)> k_texts{{
    {"No open window found to record.", "Chưa tìm thấy cửa sổ đang mở để quay."},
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
    {"You are on the latest version.", "Bạn đang dùng phiên bản mới nhất."},
    {"Downloading verified update...", "Đang tải bản cập nhật an toàn..."},
    {"Level 2 Speech Pack installed!", "Đã cài đặt thành công Gói Cấp độ 2!"},
    {"Copied {n} file(s) — press Ctrl+V to paste", "Đã copy {n} video — bấm Ctrl+V để dán"},
    {"No valid files selected", "No valid files selected"},
    {"Moved {n} file(s) to Trash", "Đã đưa {n} video vào Thùng rác"},
    {"Video probe failed", "Không đọc được video"},
    {"Cancelled. The unfinished file was removed.", "Đã hủy. Tệp chưa xong đã được xóa."},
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
}};

}  // namespace

Language language_from(std::string_view effective_language) {
  return effective_language == "vi" ? Language::vi : Language::en;
}

std::string_view host_text(HostText t, Language lang) {
  const auto i = static_cast<std::size_t>(t);
  if (i >= k_texts.size()) return {};
  return lang == Language::vi ? k_texts[i].vi : k_texts[i].en;
}

std::string host_text(HostText t, Language lang, std::size_t n) {
  std::string text(host_text(t, lang));
  if (auto at = text.find("{n}"); at != std::string::npos) text.replace(at, 3, std::to_string(n));
  return text;
}

}  // namespace tavrino::app
