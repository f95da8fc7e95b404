// The start-up update check: ask the backend whether a newer version exists,
// ask (or insist), then let the host's installer download, verify, install
// and relaunch; fall back to the manual download page when that fails.
import { h, ref } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import 'element-plus/es/components/message/style/css'
import 'element-plus/es/components/message-box/style/css'
import { hasHostBridge, invokeHost } from '../host/bridge'
import { get } from '../http/client'
import { currentPlatformCode } from '../platform/platform'
import { toast } from '../feedback/toast'
import { openUrl } from '../platform/window'
import { checkForUpdate, exitApp, relaunchApp, type UpdateHandle } from './installer'
import { isMandatory, offeredVersion, startupPackageUrl, type VersionData } from './packages'
import { DownloadProgress } from './progress'
import { downloadingText, mandatoryMessage, optionalMessage, UPDATE_TEXT } from './texts'

export interface StickyToast {
  setText(text: string): void
  close(): void
}

export interface UpdateDeps {
  hasHost(): boolean
  appVersion(): Promise<string>
  fetchVersionData(version: string, platform: number): Promise<VersionData | null | undefined>
  platform(): number
  /** Resolves true when the button was used, false when the dialog ended another way. */
  mandatoryDialog(title: string, message: string): Promise<boolean>
  optionalDialog(title: string, message: string): Promise<boolean>
  stickyToast(text: string): StickyToast
  toastSuccess(text: string): void
  toastWarning(text: string): void
  toastError(text: string): void
  openWindow(url: string): void
  check(): Promise<UpdateHandle | null>
  exit(code: number): Promise<unknown>
  closeWindow(): void
  relaunch(): Promise<unknown>
}

async function install(deps: UpdateDeps, packageUrl: string): Promise<void> {
  const sticky = deps.stickyToast(UPDATE_TEXT.downloading)
  try {
    const update = await deps.check()
    if (!update) {
      sticky.close()
      if (packageUrl) {
        deps.openWindow(packageUrl)
        deps.toastSuccess(UPDATE_TEXT.openedDownloadPage)
      }
      return
    }
    const progress = new DownloadProgress()
    await update.download((e) => {
      if (e.event === 'Started') progress.start(e.contentLength)
      else {
        const percent = progress.chunk(e.chunkLength)
        if (percent !== null) sticky.setText(downloadingText(percent))
      }
    })
    await update.install()
    sticky.close()
  } catch (failure) {
    sticky.close()
    console.error('静默更新失败:', failure)
    if (packageUrl) {
      deps.openWindow(packageUrl)
      deps.toastWarning(UPDATE_TEXT.autoFailedOpened)
    } else {
      deps.toastError(UPDATE_TEXT.autoFailedRetry)
    }
    return
  }
  try {
    await deps.relaunch()
  } catch (failure) {
    console.error('重启失败，请手动重启应用:', failure)
    deps.toastSuccess(UPDATE_TEXT.installedRestart)
  }
}

/** Runs the check; answers whether an update run was started. */
export async function runUpdateCheckWith(deps: UpdateDeps): Promise<boolean> {
  if (!deps.hasHost()) return false
  let running: string
  try {
    running = await deps.appVersion()
  } catch (failure) {
    console.error('获取当前版本失败:', failure)
    return false
  }
  const platform = deps.platform()
  let data: VersionData | null | undefined
  try {
    data = await deps.fetchVersionData(running, platform)
  } catch (failure) {
    console.error('获取版本信息失败:', failure)
    return false
  }
  const version = offeredVersion(data, running)
  if (!data || !version) return false
  const notes = typeof data.upgrade_text === 'string' && data.upgrade_text ? data.upgrade_text : UPDATE_TEXT.defaultNotes
  const packageUrl = startupPackageUrl(data.packages, platform)

  if (isMandatory(data.enforce)) {
    const pressed = await deps.mandatoryDialog(UPDATE_TEXT.mandatoryTitle, mandatoryMessage(version, notes))
    if (!pressed) {
      try {
        await deps.exit(0)
      } catch {
        deps.closeWindow()
      }
      return false
    }
  } else if (!(await deps.optionalDialog(UPDATE_TEXT.optionalTitle, optionalMessage(version, notes)))) {
    return false
  }
  await install(deps, packageUrl)
  return true
}

function stickyToast(text: string): StickyToast {
  const current = ref(text)
  const handle = ElMessage({ type: 'info', duration: 0, message: () => h('span', { 'data-role': 'update-progress' }, current.value) })
  return { setText: (t) => void (current.value = t), close: () => handle.close() }
}

const DISMISS_POLL_MS = 300

/**
 * Settles with the dialog's answer, or false when the dialog vanished without
 * one: a message box closed by a location change hides itself without ever
 * settling, and a mandatory update must not leave the learner in the app.
 */
export function untilDismissed(answer: Promise<boolean>, selector: string, pollMs = DISMISS_POLL_MS): Promise<boolean> {
  return new Promise((resolve) => {
    let settled = false
    let seen = false
    const watch = setInterval(() => {
      if (document.querySelector(selector)) seen = true
      else if (seen) settle(false)
    }, pollMs)
    function settle(value: boolean): void {
      if (settled) return
      settled = true
      clearInterval(watch)
      resolve(value)
    }
    void answer.then(settle)
  })
}

export const hostUpdateDeps: UpdateDeps = {
  hasHost: hasHostBridge,
  appVersion: () => invokeHost<string>('get_app_version'),
  fetchVersionData: async (version, platform) =>
    (await get<{ versionData?: VersionData }>('/common/init', { version, platform })).data?.versionData,
  platform: currentPlatformCode,
  mandatoryDialog: (title, message) =>
    untilDismissed(
      ElMessageBox.alert(message, title, {
        confirmButtonText: UPDATE_TEXT.updateNow,
        showClose: false,
        closeOnClickModal: false,
        closeOnPressEscape: false,
        customClass: 'update-dialog',
      }).then(
        (action) => action === 'confirm',
        () => false,
      ),
      '.update-dialog',
    ),
  optionalDialog: (title, message) =>
    ElMessageBox.confirm(message, title, {
      confirmButtonText: UPDATE_TEXT.updateNow,
      cancelButtonText: UPDATE_TEXT.later,
      distinguishCancelAndClose: true,
      customClass: 'update-dialog',
    }).then(
      (action) => action === 'confirm',
      () => false,
    ),
  stickyToast,
  toastSuccess: toast.success,
  toastWarning: toast.warning,
  toastError: toast.error,
  openWindow: (url) => void openUrl(url).catch((e: unknown) => console.error(e)),
  check: () => checkForUpdate(),
  exit: exitApp,
  closeWindow: () => window.close(),
  relaunch: relaunchApp,
}

export function runUpdateCheck(): Promise<boolean> {
  return runUpdateCheckWith(hostUpdateDeps)
}
