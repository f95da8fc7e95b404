// Transient messages and confirmations (Element Plus), imported per use so
// the start-up bundle carries only these two components.
import { ElMessage, ElMessageBox } from 'element-plus'
import 'element-plus/es/components/message/style/css'
import 'element-plus/es/components/message-box/style/css'

export const toast = {
  success: (text: string): void => void ElMessage.success({ message: text, grouping: true }),
  warning: (text: string): void => void ElMessage.warning({ message: text, grouping: true }),
  error: (text: string): void => void ElMessage.error({ message: text, grouping: true }),
  info: (text: string): void => void ElMessage.info({ message: text, grouping: true }),
  /** Information over several lines, shown for `durationMs`. */
  infoFor: (text: string, durationMs: number): void =>
    void ElMessage.info({ message: text, duration: durationMs, customClass: 'kv-message-lines' }),
}

/** Warning-style confirmation with "确定"/"取消"; resolves true when confirmed. */
export async function confirmWarning(message: string, title: string): Promise<boolean> {
  try {
    await ElMessageBox.confirm(message, title, { confirmButtonText: '确定', cancelButtonText: '取消', type: 'warning' })
    return true
  } catch {
    return false
  }
}
