export { AppShell, type ScreenId, type ShellScreen } from './shell/AppShell';
export { Screen } from './shell/Screen';
export { applySystemTheme, getThemeChoice, setThemeChoice, THEME_CHOICES, useThemeChoice, type ThemeChoice } from './shell/theme';
export { ErrorBoundary } from './shell/ErrorBoundary';
export { DataState, ErrorState, SkeletonCards } from './shell/DataState';
export { useResource, type Resource, type ResourceStatus } from './shell/useResource';
export { showProgress, showToast, useStatus, type Toast, type ToastTone } from './shell/status';
export { PlatformActions } from './shell/PlatformActions';
export { onTabListKeyDown } from './shell/tabs';
export { FormProblem } from './shell/FormProblem';
export { AuthScreen } from './auth/AuthScreen';
export { AccountDeletionFlow } from './auth/AccountDeletionFlow';
export { useVisualViewport, useWideLayout, WIDE_LAYOUT_QUERY, type VisualViewportState } from './hooks/useVisualViewport';

export {
  base64ToBytes,
  bytesToBase64,
  hasSystemHttp,
  invoke,
  nativeBridge,
  newId,
  openChannel,
  setBridgeForTests,
  sha256Hex,
  type NativeChannel,
  type PageBridge,
  type PageChannel,
} from './native/bridge';
export {
  actionAvailability,
  limitationsOf,
  loadCapabilities,
  useCapabilities,
  type Capabilities,
  type CapabilityRecord,
} from './native/capabilities';

export {
  httpCancel,
  httpFetch,
  httpStream,
  FETCH_TIMEOUT_MAX_MS,
  STREAM_TIMEOUT_MAX_MS,
  type HttpRequest,
  type HttpResponse,
} from './http/transport';
export {
  API_ORIGIN,
  apiBytes,
  apiJson,
  apiStream,
  apiUrl,
  hasAuthToken,
  onUnauthorized,
  setAuthToken,
  type ApiCall,
  type Method,
  type Query,
} from './http/client';
export { clockOffsetMs, serverNow } from './http/timeSync';

export {
  ApiError,
  errorDetail,
  errorMessage,
  INVALID_ANSWER,
  isAbort,
  isOffline,
  isUnauthorized,
  NativeError,
  type ErrorContext,
} from './auth/errors';
export { can, isValidId, isValidToken, parseIdentity, type Identity, type Role } from './auth/identity';
export { consentFor, isConsent, type Consent } from './auth/legal-consent';
export { fetchLegalDocuments, type LegalDocument, type LegalDocuments } from './auth/legal-documents';
export { isValidPhone, isValidSmsCode, useSmsCountdown } from './auth/sms-login-adapter';
export { SessionProvider, useSession, type SessionApi, type SessionView } from './auth/session';

export {
  getLocale,
  LOCALE_NAMES,
  LOCALE_TAGS,
  LOCALES,
  localeDirection,
  localeTag,
  setLocale,
  t,
  useI18n,
  type Locale,
  type TFunction,
} from './i18n/index';
export { formatBytes, formatCount, formatDate, formatPercent, formatRelative } from './i18n/formatters';

export {
  markInboxRead,
  refreshInbox,
  useInbox,
  type InboxItem,
  type InboxSnapshot,
  type InboxStatus,
} from './stores/inboxStore';

export {
  acquireFileSlot,
  csvDocument,
  FILE_TEXT,
  isValidSaveName,
  looksLikePdf,
  proposeFileName,
  releaseFileSlot,
  saveDocument,
  useFileOperationBusy,
  type CsvCell,
  type SaveKind,
  type SaveOutcome,
  type SavePhase,
  type SaveRequest,
} from './native/files';
export {
  initialLanState,
  isPrivateAddress,
  lanCapabilities,
  LanController,
  lanErrorCodeOf,
  type EsclSummary,
  type LanCapabilities,
  type LanDevice,
  type LanState,
} from './native/lan';
export {
  DEFAULT_FILE_LIMITS,
  fileLimits,
  movePage,
  pickImages,
  planChunks,
  releasePages,
  totalBytes,
  uploadPages,
  type FileLimits,
  type PickedPage,
  type PickOutcome,
  type ServerUploadState,
  type UploadApi,
  type UploadOutcome,
  type UploadProgress,
} from './media/mediaPipeline';
export { CameraOrganizer, type CameraOrganizerProps } from './media/CameraOrganizer';
