// Installs error capture, writes the start entry and prunes old log files.
import { hasHostBridge, invokeHost } from '../host/bridge'
import { error, info } from './logger'
import { serializeLogValue } from './serialize'

const KEEP_LOG_DAYS = 7
let installed = false

function describeWindowError(event: Event): string {
  const target = event.target
  if (target instanceof Element) {
    const el = target as Element & { src?: string; href?: string }
    const address = el.src || el.href || ''
    return `资源加载失败 <${el.tagName.toLowerCase()}> ${address}`
  }
  const e = event as ErrorEvent
  const stack = e.error instanceof Error ? (e.error.stack ?? '') : ''
  return `${e.message} @ ${e.filename}:${e.lineno}:${e.colno}\n${stack}`
}

export function installLogger(): void {
  if (installed) return
  installed = true
  if (!hasHostBridge()) {
    info('页面未运行在原生宿主中，日志仅输出到控制台', 'logger')
    return
  }
  window.addEventListener('error', (event) => error(describeWindowError(event), 'window'), true)
  window.addEventListener('unhandledrejection', (event) => error(serializeLogValue(event.reason), 'promise'))
  invokeHost<string>('get_app_version')
    .then((version) => info(`启动 v${version} | ${navigator.userAgent}`, 'app'))
    .catch(() => undefined)
  invokeHost('cleanup_logs', { keepDays: KEEP_LOG_DAYS }).catch(() => undefined)
}
