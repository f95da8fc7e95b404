// Texts of the practice centre.
export const TABS = [
  { key: 'tone', label: '声调练习', tip: '选择发音类型（声母/韵母/声调）→ 分类 → 具体发音，跟着示范读音练习，读错/读不准的字会自动标色' },
  { key: 'contrast', label: '对比练习', tip: '易混淆字词对比练习，逐组跟读并查看发音反馈' },
  { key: 'follow', label: '跟读练习', tip: '字词跟读：单音节、多音节、基础练习逐组跟读' },
  { key: 'read', label: '朗读练习', tip: '朗读练习：选作品后可按整篇 / 自然段 / 逐句练习，读错或读不准的字自动标色' },
  { key: 'speak', label: '命题说话', tip: '命题说话：选择话题，跟着参考范文按整篇 / 自然段 / 逐句练习发音与语调' },
  { key: 'error', label: '我的易错', tip: '我的易错：按分类复习做错过的字词句，读对后可点「已掌握」移出' },
] as const
export type TabKey = (typeof TABS)[number]['key']

export const ITEM_TYPES = [{ value: 1, label: '单音节' }, { value: 2, label: '多音节' }, { value: 6, label: '基础练习' }] as const
export const GRANULARITIES = [{ value: 1, label: '按整篇' }, { value: 2, label: '按自然段' }, { value: 3, label: '按句子（逐句练）' }] as const
export const ERROR_CATEGORIES = [{ value: 1, label: '单音节（易错字）' }, { value: 2, label: '多音节（易错词）' }, { value: 3, label: '朗读' }] as const
export const PAPER_LABELS: Record<string, string> = { contrast: '对比试卷', follow: '跟读试卷', read: '朗读作品', speak: '说话题目' }

export const MIN_SECONDS = 10
export const MAX_SECONDS = 240

export const T = {
  typeListFailed: '获取发音类型失败',
  pronounceListFailed: '获取发音列表失败',
  pronounceDetailFailed: '获取发音内容失败',
  paperListFailed: '获取试卷列表失败',
  paperFailed: '获取内容失败',
  errorBookFailed: '获取我的易错失败',
  errorBookEmpty: '当前分类下还没有易错记录',
  nothingDue: '今天没有需要复习的易错记录',
  reviewToday: '今日复习',
  reviewHint: '按 1、3、7 天间隔安排复习；在两个不同的日子读对后自动移出',
  micForbidden: '麦克风权限被拒绝：',
  initFailed: '语音评测初始化失败：',
  evalError: '评测错误：',
  noNetwork: '网络连接异常',
  engineMissing: '语音评测组件未加载，请重启客户端后重试',
  startFailed: '录音启动失败，请重试',
  tooShortCancelled: `录音不足 ${MIN_SECONDS} 秒，本次已取消`,
  tooShort: `录音不足 ${MIN_SECONDS} 秒，请重新跟读`,
  atLimit: `录音已达 ${MAX_SECONDS} 秒上限，自动提交评测`,
  noAudioUrl: '未获取到录音地址，请重新跟读',
  badErrorEntry: '当前易错记录异常，请刷新后重试',
  evalFailed: '评测失败，请重试',
  perfectError: '读得很标准！可点「已掌握」移出易错',
  perfect: '读得很标准！',
  removed: '已移出易错',
  operationFailed: '操作失败',
  standardName: '示范发音',
  mineName: '我的发音',
  playFailed: '播放失败，请重试',
  playCreateFailed: '播放失败',
  noMaterial: '请先在上方选择材料并加载内容',
  loading: '加载中…',
  destroyFailed: '销毁评测引擎失败:',
  judging: ' 正在评分，请稍候… ',
} as const
