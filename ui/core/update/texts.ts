// The update check's own texts.
export const UPDATE_TEXT = {
  defaultNotes: '发现新版本，是否立即更新？',
  mandatoryTitle: '发现新版本（强制更新）',
  optionalTitle: '发现新版本',
  updateNow: '立即更新',
  later: '稍后再说',
  downloading: '正在下载更新...',
  openedDownloadPage: '已打开下载页面，请手动安装更新',
  installedRestart: '更新已安装，请重启应用完成更新',
  autoFailedOpened: '自动安装失败，已打开下载页面，请手动安装',
  autoFailedRetry: '自动安装失败，请稍后重试',
} as const

export const mandatoryMessage = (version: string, notes: string): string =>
  `检测到新版本 v${version}，必须更新后才能继续使用。\n\n${notes}`
export const optionalMessage = (version: string, notes: string): string => `检测到新版本 v${version}。\n\n${notes}`
export const downloadingText = (percent: number): string => `${UPDATE_TEXT.downloading} ${percent}%`
