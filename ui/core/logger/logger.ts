// The interface's one logging facility: every entry goes to the console and,
// inside the desktop host, to the host's daily log file (not awaited).
import { hasHostBridge, invokeHost } from '../host/bridge'
import { consoleLine, serializeLogValue, type LogLevel } from './serialize'

const DEFAULT_MODULE = 'ui'

function write(level: LogLevel, value: unknown, module: string = DEFAULT_MODULE): void {
  try {
    const message = serializeLogValue(value)
    const line = consoleLine(level, module, message)
    if (level === 'ERROR') console.error(line)
    else if (level === 'WARN') console.warn(line)
    else if (level === 'DEBUG') console.debug(line)
    else console.log(line)
    if (hasHostBridge()) {
      invokeHost('write_client_log', { level, module, message }).catch(() => undefined)
    }
  } catch {
    // the logger never throws to its caller
  }
}

export const debug = (value: unknown, module?: string): void => write('DEBUG', value, module)
export const info = (value: unknown, module?: string): void => write('INFO', value, module)
export const warn = (value: unknown, module?: string): void => write('WARN', value, module)
export const error = (value: unknown, module?: string): void => write('ERROR', value, module)

export const logger = { debug, info, warn, error }

/** Opens the host's log directory in the file manager. */
export function openLogDir(): Promise<void> {
  return invokeHost<void>('open_log_dir')
}
