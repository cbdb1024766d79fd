// The file commands' fixed texts, answered to the page as they stand.
#pragma once

#include <string_view>

namespace quillora::core::files::msg {

// Operations and the broker.
inline constexpr std::string_view kNotMainWindow = "仅 Quillora 主窗口可执行文件操作";
// Image picking answers this when the broker lock cannot be had between two files, so that a
// broken broker is not reported as the user's own cancel.
inline constexpr std::string_view kStateUnavailable = "文件操作状态不可用，请重新启动应用";
inline constexpr std::string_view kInvalidOperationId = "操作标识无效";
inline constexpr std::string_view kWindowStillClosing = "系统文件窗口仍在结束，请等待原窗口关闭";
inline constexpr std::string_view kOperationBusy = "已有系统文件操作正在进行，请先完成或取消";
inline constexpr std::string_view kOperationIdUsed = "旧操作标识不可重复使用";
inline constexpr std::string_view kGenerationsExhausted = "操作代际已耗尽，请重启应用";
inline constexpr std::string_view kInvalidGeneration = "操作代际无效";
// One text for three endings (cancelled, expired, another generation), so the page cannot tell
// from it which one happened.
inline constexpr std::string_view kNotCurrent = "文件操作已取消、过期或不属于当前代际";
inline constexpr std::string_view kAlreadyClaimed = "文件操作已经领取，不能重复打开系统窗口";

// Waiting for a system panel.
inline constexpr std::string_view kSelectionEnded = "文件选择已取消或过期";
inline constexpr std::string_view kSelectionCancelled = "文件选择已取消";
inline constexpr std::string_view kSelectionExpired = "文件选择已过期";
inline constexpr std::string_view kPanelNoAnswer = "系统文件窗口未返回结果";

// Save target selection.
inline constexpr std::string_view kInvalidSaveName = "保存文件名无效；请选择普通 PDF/CSV 文件名";
inline constexpr std::string_view kNotLocalSaveTarget = "保存目标不是本地文件";
inline constexpr std::string_view kSaveStageInvalid = "保存选择阶段无效";
inline constexpr std::string_view kChosenNameInvalid = "所选文件名无效";
inline constexpr std::string_view kTargetExists = "目标已存在；请选择新文件名，应用不会覆盖已有文件";
inline constexpr std::string_view kFolderInvalid = "目标文件夹无效";
inline constexpr std::string_view kFolderInaccessible = "目标文件夹不可访问";
inline constexpr std::string_view kNotAFolder = "目标不是文件夹";

// Save commit.
inline constexpr std::string_view kSaveEnded = "保存操作已取消或过期";
inline constexpr std::string_view kSaveTicketInvalid = "保存票据无效或已使用";
inline constexpr std::string_view kBase64TooLong = "文件超过大小限制";
inline constexpr std::string_view kBase64Invalid = "文件编码无效";
inline constexpr std::string_view kContentSize = "文件为空或超过 32 MiB";
inline constexpr std::string_view kContentInvalid = "PDF/UTF-8 CSV 内容无效";
inline constexpr std::string_view kFolderChanged = "目标文件夹已变化，请重新选择";
inline constexpr std::string_view kTargetAppeared = "目标已存在或被其他操作创建；未覆盖文件";
// The texts from here on say how far the save got: here no writing began, with kEndedBeforeRename
// no final file was made, with kReadBackFailed and kVerifyFailed a file may already be in place.
// Swapping them would mislead the user about what is on the disk.
inline constexpr std::string_view kEndedBeforeWrite = "保存操作已取消或过期，未开始文件写入";
inline constexpr std::string_view kTempCreateFailed = "无法创建临时保存文件";
inline constexpr std::string_view kWriteFailed = "写入失败，未保存完整文件";
inline constexpr std::string_view kSyncFailed = "文件同步失败，未确认保存";
inline constexpr std::string_view kEndedBeforeRename = "保存操作已取消或过期，未创建正式文件";
inline constexpr std::string_view kRenameFailed = "目标已存在或保存失败，未覆盖已有文件";
inline constexpr std::string_view kReadBackFailed = "文件可能已写入但回读失败，请核对所选位置";
inline constexpr std::string_view kVerifyFailed = "文件可能已写入但校验失败，请核对所选位置";

// Image picking and reading.
inline constexpr std::string_view kTooManyImages = "单批最多 20 页，请重新选择";
inline constexpr std::string_view kSymlinkImage = "不读取符号链接图片，请选择原始文件";
// Also answers a panel item that is not a local path, and a link swapped in after the lstat look,
// which O_NOFOLLOW turns into a plain open failure.
inline constexpr std::string_view kImageUnreadable = "所选图片不可读取或权限已撤销";
inline constexpr std::string_view kImageMetadata = "图片元数据不可读取";
inline constexpr std::string_view kNotRegularImage = "所选目标不是普通图片文件";
inline constexpr std::string_view kImageReadFailed = "读取图片失败";
// The figure repeats kMaxImageBytes and has to change with it. A file of exactly 20,971,520 bytes
// still passes.
inline constexpr std::string_view kImageTooLarge = "单张图片超过 20 MiB";
// Five images of exactly 20 MiB add up to 104,857,600 bytes and pass; one byte more gives this
// text.
inline constexpr std::string_view kBatchTooLarge = "整批图片超过 100 MiB";
inline constexpr std::string_view kImageStageInvalid = "图片选择阶段无效";
// Reached when the panel answers with an empty list; more than 20 picks are refused earlier with
// kTooManyImages.
inline constexpr std::string_view kImageCount = "请选择 1–20 页图片";
// The first pass has already refused larger files with kImageTooLarge, so a picked file that gets
// this text is an empty one.
inline constexpr std::string_view kImageSize = "单张图片为空或超过 20 MiB";
// Decided by the first bytes, so a HEIC file renamed to .jpg gets this too.
inline constexpr std::string_view kImageKind = "仅支持真实 JPEG、PNG、WebP 图片；HEIC 请先转换";
inline constexpr std::string_view kImageOperationEnded = "图片操作已取消或过期";
// Reading an image removes its entry, so an unknown ticket and a used one look the same here.
inline constexpr std::string_view kImageTicketInvalid = "图片票据无效或已读取";

// Panel texts and capability limitations.
inline constexpr std::string_view kSavePanelTitle = "保存 Quillora 文件（请选择新文件名）";
inline constexpr std::string_view kImagePanelTitle = "选择 Quillora 作业图片（最多 20 页）";
inline constexpr std::string_view kLimitationSelection =
    "仅用户明确选择的文件/保存目标；JPEG/PNG/WebP，不支持相机、HEIC 转换或系统分享";
inline constexpr std::string_view kLimitationSave =
    "保存仅创建新文件，不覆盖已有文件；实际设备权限与硬件仍需验收";

}  // namespace quillora::core::files::msg
