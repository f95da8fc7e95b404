// The sidebar's items and the header's titles.
export type NavKey = 'real-exam' | 'course' | 'daily' | 'practice' | 'special-practice' | 'ranking' | 'setting' | 'profile'

export interface NavItem {
  key: NavKey
  label: string
  route: string
  title: string
  subtitle: string
}

export const NAV_ITEMS: readonly NavItem[] = [
  { key: 'real-exam', label: '真实考场', route: '/real-exam', title: '真实考场', subtitle: '进入真实考场，开始正式测试' },
  { key: 'course', label: '在线课程', route: '/course', title: '学习课程', subtitle: '选择适合您的学习课程' },
  { key: 'daily', label: '每日训练', route: '/daily', title: '每日训练', subtitle: '按测试报告弱项，每天练一组' },
  { key: 'practice', label: '练习中心', route: '/practice', title: '练习中心', subtitle: '声调 / 对比 / 跟读 / 朗读 / 命题说话 专项练习' },
  { key: 'special-practice', label: '专项练习', route: '/special-practice', title: '专项练习', subtitle: '按题型选卷练习，录音由服务端评分并保存记录' },
  { key: 'ranking', label: '排行榜', route: '/ranking', title: '排行榜', subtitle: '查看学习排行榜' },
  { key: 'setting', label: '设置/配置', route: '/setting', title: '系统设置', subtitle: '自定义您的应用设置' },
  { key: 'profile', label: '个人中心', route: '/profile', title: '个人中心', subtitle: '查看个人考试记录和统计' },
]

// "special-practice" before "practice", "course" also matches "/course-detail".
const MATCH_ORDER: readonly NavKey[] = ['real-exam', 'course', 'daily', 'special-practice', 'practice', 'ranking', 'profile', 'setting']

export function activeKeyFor(path: string): NavKey | '' {
  if (path.includes('account-settings')) return ''
  return MATCH_ORDER.find((key) => path.includes(key)) ?? ''
}

export function headerFor(path: string, key: NavKey | '', routeTitle: string | undefined): { title: string; subtitle: string } {
  if (path.includes('account-settings')) return { title: '账号设置', subtitle: '管理您的账号信息和安全设置' }
  const item = NAV_ITEMS.find((i) => i.key === key)
  if (item) return { title: item.title, subtitle: item.subtitle }
  return { title: routeTitle ?? '', subtitle: '' }
}
