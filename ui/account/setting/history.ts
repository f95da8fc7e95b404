// Version history and feedback helpers of the settings screen.
export interface HistoryEntry {
  id: unknown
  version: string
  enforce: unknown
  create_date: string
  content: string
}

/** Highest id first (ids compared as numbers). */
export function sortHistory(list: readonly HistoryEntry[]): HistoryEntry[] {
  return [...list].sort((a, b) => Number(b.id) - Number(a.id))
}

export const FEEDBACK_TYPES = [
  { key: 'bug', label: '功能异常' },
  { key: 'question', label: '使用疑问' },
  { key: 'content', label: '内容错误' },
  { key: 'suggest', label: '功能建议' },
  { key: 'other', label: '其他' },
] as const

export const FEEDBACK_MIN_CHARS = 5
export const LOG_MAX_BYTES = 262144

/** The trimmed description, or null when it is too short to send. */
export function feedbackContent(text: string): string | null {
  const trimmed = text.trim()
  return Array.from(trimmed).length < FEEDBACK_MIN_CHARS ? null : trimmed
}

export function statusTag(status: unknown): 'success' | 'warning' | 'info' {
  return status === 'resolved' ? 'success' : status === 'processing' ? 'warning' : 'info'
}

export const TABS = [
  { key: 'env', label: '系统环境' },
  { key: 'device', label: '电脑配置' },
  { key: 'version', label: '版本更新' },
  { key: 'feedback', label: '问题与反馈' },
  { key: 'about', label: '关于我们' },
] as const
export type TabKey = (typeof TABS)[number]['key']

export function tabFromQuery(tab: unknown): TabKey {
  return TABS.some((t) => t.key === tab) ? (tab as TabKey) : 'env'
}

export const FAQ = [
  {
    q: '录音没有声音 / 麦克风没反应怎么办？',
    a: [
      '1. 打开「设置 → 电脑配置」，确认当前麦克风选择正确；',
      '2. 在 Windows「设置 → 系统 → 声音」中检查输入设备；',
      '3. 在「设置 → 隐私和安全性 → 麦克风」中允许桌面应用访问麦克风；',
      '4. 如果使用外接耳机，拔插一次后点「刷新设备列表」。',
    ],
  },
  { q: '更新失败或下载很慢怎么办？', a: ['自动更新失败时，可在「版本更新」里点「下载新版本」手动安装；下载慢通常是网络原因，可换网络或稍后重试。'] },
  { q: '登录状态总是失效？', a: ['请确认网络稳定、系统时间正确。若频繁出现，请在下方提交反馈，并附上日志文件，我们会尽快排查。'] },
  { q: '日志文件在哪里？', a: ['点下方「打开日志目录」，把当天的 app-日期.log 文件发给客服即可。日志不包含密码等敏感信息。'] },
] as const
