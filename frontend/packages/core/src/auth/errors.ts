// One error model for the whole app. Native rejections and service errors become NativeError and
// ApiError here, and errorMessage() is the one place that turns any error into a text for people.
import type { TFunction } from '../i18n/index';

const SYSTEM_HTTP_CODE = /^SYSTEM_HTTP_[A-Z_]+$/;

/** A command's rejection: a bare text (file, print, HTTP, push, shell) or a record with a code. */
export class NativeError extends Error {
  readonly command: string;
  readonly code?: string;
  readonly text?: string;
  readonly raw: unknown;

  constructor(command: string, raw: unknown) {
    let code: string | undefined;
    let text: string | undefined;
    if (typeof raw === 'string') {
      if (SYSTEM_HTTP_CODE.test(raw)) code = raw;
      else text = raw;
    } else if (raw !== null && typeof raw === 'object') {
      const record = raw as Record<string, unknown>;
      if (typeof record.code === 'string') code = record.code;
      if (typeof record.message === 'string') text = record.message;
    } else {
      text = String(raw);
    }
    super(`${command}: ${code ?? text ?? 'failed'}`);
    this.name = 'NativeError';
    this.command = command;
    this.code = code;
    this.text = text;
    this.raw = raw;
  }
}

/** A service answer outside 2xx, or a 2xx answer whose body is not what the call expects. */
export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly fields?: Record<string, string>;
  readonly retryAfterSec?: number;

  constructor(
    status: number,
    code: string,
    message?: string,
    fields?: Record<string, string>,
    retryAfterSec?: number,
  ) {
    super(message ?? `HTTP ${status} ${code}`);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.fields = fields;
    this.retryAfterSec = retryAfterSec;
  }
}

/** The code an ApiError carries when a 2xx answer fails its shape check. */
export const INVALID_ANSWER = 'invalid_answer';

export const SYSTEM_HTTP_CODES = [
  'SYSTEM_HTTP_INVALID_REQUEST',
  'SYSTEM_HTTP_TIMEOUT',
  'SYSTEM_HTTP_CANCELLED',
  'SYSTEM_HTTP_REDIRECT',
  'SYSTEM_HTTP_IMAGE_TOO_LARGE',
  'SYSTEM_HTTP_NETWORK',
  'SYSTEM_HTTP_INVALID_RESPONSE',
] as const;

/**
 * The fixed texts of the file and print commands, each with its catalog key. The commands answer
 * these texts exactly; the catalog gives their English form.
 */
export const NATIVE_TEXT_KEYS: Readonly<Record<string, string>> = {
  '仅 Quillora 主窗口可执行文件操作': 'native.file.notMainWindow',
  '文件操作状态不可用，请重新启动应用': 'native.file.stateUnavailable',
  '操作标识无效': 'native.file.invalidOperationId',
  '系统文件窗口仍在结束，请等待原窗口关闭': 'native.file.windowStillClosing',
  '已有系统文件操作正在进行，请先完成或取消': 'native.file.operationBusy',
  '旧操作标识不可重复使用': 'native.file.operationIdUsed',
  '操作代际已耗尽，请重启应用': 'native.file.generationsExhausted',
  '操作代际无效': 'native.file.invalidGeneration',
  '文件操作已取消、过期或不属于当前代际': 'native.file.notCurrent',
  '文件操作已经领取，不能重复打开系统窗口': 'native.file.alreadyClaimed',
  '文件选择已取消或过期': 'native.file.selectionEnded',
  '文件选择已取消': 'native.file.selectionCancelled',
  '文件选择已过期': 'native.file.selectionExpired',
  '系统文件窗口未返回结果': 'native.file.panelNoAnswer',
  '保存文件名无效；请选择普通 PDF/CSV 文件名': 'native.file.invalidSaveName',
  '保存目标不是本地文件': 'native.file.notLocalSaveTarget',
  '保存选择阶段无效': 'native.file.saveStageInvalid',
  '所选文件名无效': 'native.file.chosenNameInvalid',
  '目标已存在；请选择新文件名，应用不会覆盖已有文件': 'native.file.targetExists',
  '目标文件夹无效': 'native.file.folderInvalid',
  '目标文件夹不可访问': 'native.file.folderInaccessible',
  '目标不是文件夹': 'native.file.notAFolder',
  '保存操作已取消或过期': 'native.file.saveEnded',
  '保存票据无效或已使用': 'native.file.saveTicketInvalid',
  '文件超过大小限制': 'native.file.base64TooLong',
  '文件编码无效': 'native.file.base64Invalid',
  '文件为空或超过 32 MiB': 'native.file.contentSize',
  'PDF/UTF-8 CSV 内容无效': 'native.file.contentInvalid',
  '目标文件夹已变化，请重新选择': 'native.file.folderChanged',
  '目标已存在或被其他操作创建；未覆盖文件': 'native.file.targetAppeared',
  '保存操作已取消或过期，未开始文件写入': 'native.file.endedBeforeWrite',
  '无法创建临时保存文件': 'native.file.tempCreateFailed',
  '写入失败，未保存完整文件': 'native.file.writeFailed',
  '文件同步失败，未确认保存': 'native.file.syncFailed',
  '保存操作已取消或过期，未创建正式文件': 'native.file.endedBeforeRename',
  '目标已存在或保存失败，未覆盖已有文件': 'native.file.renameFailed',
  '文件可能已写入但回读失败，请核对所选位置': 'native.file.readBackFailed',
  '文件可能已写入但校验失败，请核对所选位置': 'native.file.verifyFailed',
  '单批最多 20 页，请重新选择': 'native.file.tooManyImages',
  '不读取符号链接图片，请选择原始文件': 'native.file.symlinkImage',
  '所选图片不可读取或权限已撤销': 'native.file.imageUnreadable',
  '图片元数据不可读取': 'native.file.imageMetadata',
  '所选目标不是普通图片文件': 'native.file.notRegularImage',
  '读取图片失败': 'native.file.imageReadFailed',
  '单张图片超过 20 MiB': 'native.file.imageTooLarge',
  '整批图片超过 100 MiB': 'native.file.batchTooLarge',
  '图片选择阶段无效': 'native.file.imageStageInvalid',
  '请选择 1–20 页图片': 'native.file.imageCount',
  '单张图片为空或超过 20 MiB': 'native.file.imageSize',
  '仅支持真实 JPEG、PNG、WebP 图片；HEIC 请先转换': 'native.file.imageKind',
  '图片操作已取消或过期': 'native.file.imageOperationEnded',
  '图片票据无效或已读取': 'native.file.imageTicketInvalid',
  '保存 Quillora 文件（请选择新文件名）': 'native.file.savePanelTitle',
  '选择 Quillora 作业图片（最多 20 页）': 'native.file.imagePanelTitle',
  '仅用户明确选择的文件/保存目标；JPEG/PNG/WebP，不支持相机、HEIC 转换或系统分享':
    'native.file.limitationSelection',
  '保存仅创建新文件，不覆盖已有文件；实际设备权限与硬件仍需验收': 'native.file.limitationSave',
  '仅 Quillora 主窗口可执行打印操作': 'native.print.notMainWindow',
  '打印会话状态不可用': 'native.print.stateUnavailable',
  'macOS 系统打印候选尚未完成原生面板拦截验收，暂未启用': 'native.print.notEnabled',
  '只使用系统打印；系统接受不代表已经出纸，取消本地等待不撤销已提交作业': 'native.print.limitationSystemOnly',
  '代码实现不代表权限或设备可用；iOS 候选仍未启用': 'native.lan.limitationCandidate',
  '真实设备与系统权限尚未验收': 'native.lan.limitationValidation',
  '仅当前直连 RFC1918 IPv4 子网；不支持 IPv6、跨网段或 VPN': 'native.lan.limitationSubnet',
  '不支持 _uscans/TLS；不会降级': 'native.lan.limitationTls',
  '只读能力候选，不提交扫描作业': 'native.lan.limitationReadOnly',
  '手动扫描设备候选': 'native.lan.manualDeviceName',
};

/** The LAN commands' error codes; each has the key native.lan.<code>. */
export const LAN_CODES = [
  'UNSUPPORTED_PLATFORM',
  'FOREGROUND_REQUIRED',
  'INVALID_ADDRESS',
  'NETWORK_UNAVAILABLE',
  'NETWORK_CHANGED',
  'LOCAL_NETWORK_DENIED',
  'BUSY',
  'INVALID_OPERATION',
  'INVALID_TICKET',
  'CANCELLED',
  'TIMEOUT',
  'INVALID_CAPABILITIES',
  'HTTP_REJECTED',
] as const;

/** The export and share error codes; each has native.export.<code> and native.share.<code>. */
export const EXPORT_CODES = [
  'unsupported',
  'invalidRequest',
  'busy',
  'expired',
  'cancelled',
  'invalidResponse',
  'unavailable',
] as const;

/** The vault's refusal codes, each with its own user text. */
const VAULT_KEYS: Readonly<Record<string, string>> = {
  absent: 'auth.vaultAbsent',
  locked: 'auth.keyringLocked',
  denied: 'auth.keyringUnreadable',
  corrupt: 'auth.keyringCorrupt',
  write_failed: 'auth.notRemembered',
  unsupported: 'auth.vaultUnsupported',
};

/** The catalog key of a native file, print or LAN text, when it is one of the known texts. */
export function nativeTextKey(text: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(NATIVE_TEXT_KEYS, text) ? NATIVE_TEXT_KEYS[text] : undefined;
}

function includes(list: readonly string[], value: string | undefined): value is string {
  return value !== undefined && list.includes(value);
}

/** Where an error message is shown: sign-in forms read 401 as wrong credentials, not expiry. */
export type ErrorContext = 'signIn' | 'sms';

function nativeMessage(err: NativeError, t: TFunction): string {
  const { command, code, text } = err;
  if (code !== undefined && code.startsWith('SYSTEM_HTTP_')) {
    return includes(SYSTEM_HTTP_CODES, code) ? t(`http.${code}`) : t('common.internal');
  }
  if (command.startsWith('plugin:vault|')) {
    return code !== undefined && VAULT_KEYS[code] ? t(VAULT_KEYS[code]) : t('auth.keyringUnreadable');
  }
  if (command.startsWith('native_lan_')) {
    if (includes(LAN_CODES, code)) return t(`native.lan.${code}`);
    if (code !== undefined) return text ?? t('native.lan.generic');
  }
  if (command.startsWith('native_export_') && includes(EXPORT_CODES, code)) return t(`native.export.${code}`);
  if (command.startsWith('native_share_') && includes(EXPORT_CODES, code)) return t(`native.share.${code}`);
  if (text !== undefined) {
    const key = nativeTextKey(text);
    if (key) return t(key);
    // A native text this build does not know yet is still meant for people; the shell's own
    // refusals (argument readers, permission checks) are plain ASCII and mean a fault here.
    if (/[^\x00-\x7f]/.test(text)) return text;
  }
  return t('common.internal');
}

function apiMessage(err: ApiError, t: TFunction, context?: ErrorContext): string {
  if (err.code === INVALID_ANSWER) return t('http.invalidAnswer');
  switch (err.status) {
    case 401:
      if (context === 'signIn') return t('auth.badCredentials');
      if (context === 'sms') return t('auth.badCode');
      return t('auth.expired');
    case 403:
      return t('http.forbidden');
    case 404:
      return t('http.notFound');
    case 409:
      return t('http.conflict');
    case 422:
      return t('http.invalidInput');
    case 429:
      return err.retryAfterSec !== undefined
        ? t('http.rateLimited', { s: err.retryAfterSec })
        : t('http.rateLimitedShort');
    default:
      if (err.status >= 500) return t('http.serverError');
      return t('http.unexpectedStatus', { status: err.status });
  }
}

/** The one place that turns any error into a user text. */
export function errorMessage(err: unknown, t: TFunction, context?: ErrorContext): string {
  if (err instanceof NativeError) return nativeMessage(err, t);
  if (err instanceof ApiError) return apiMessage(err, t, context);
  if (isAbort(err)) return t('http.SYSTEM_HTTP_CANCELLED');
  return t('common.internal');
}

/** The raw detail behind a message, for a folded-away "details" line; never shown by default. */
export function errorDetail(err: unknown): string | undefined {
  if (err instanceof NativeError) return err.code ?? err.text;
  if (err instanceof ApiError) return `${err.status} ${err.code}`;
  if (err instanceof Error) return err.message;
  return undefined;
}

export function isUnauthorized(err: unknown): boolean {
  return err instanceof ApiError && err.status === 401;
}

/** The two faults that say the service could not be reached, as opposed to an answer from it. */
export function isOffline(err: unknown): boolean {
  return err instanceof NativeError && (err.code === 'SYSTEM_HTTP_TIMEOUT' || err.code === 'SYSTEM_HTTP_NETWORK');
}

/** A wait left on purpose: an aborted signal, or a request the page cancelled. */
export function isAbort(err: unknown): boolean {
  if (err instanceof NativeError) return err.code === 'SYSTEM_HTTP_CANCELLED';
  return typeof DOMException !== 'undefined' && err instanceof DOMException && err.name === 'AbortError';
}
