// The route table. Each screen is a file <area>/views/<RouteName>.vue
// (area: account, learn, exam, core) loaded on its first visit; a route whose
// screen file does not exist yet shows the placeholder screen, so adding a
// screen means adding its file.
import type { RouteComponent, RouteRecordRaw } from 'vue-router'

type LazyScreen = () => Promise<RouteComponent | { default: RouteComponent }>

const screenFiles = import.meta.glob<{ default: RouteComponent }>([
  '../../account/views/*.vue',
  '../../learn/views/*.vue',
  '../../exam/views/*.vue',
  '../views/*.vue',
])

export function screenFor(routeName: string, files: Record<string, LazyScreen> = screenFiles): LazyScreen {
  const suffix = `/views/${routeName}.vue`
  const key = Object.keys(files).find((path) => path.endsWith(suffix))
  return key ? files[key]! : () => import('../views/Placeholder.vue')
}

interface Screen {
  path: string
  name: string
  title?: string
}

const layoutChildren: Screen[] = [
  { path: 'index', name: 'Home', title: '真实考场' },
  { path: 'course', name: 'Course', title: '在线课程' },
  { path: 'course-detail', name: 'CourseDetail', title: '课程详情' },
  { path: 'daily', name: 'Daily', title: '每日训练' },
  { path: 'real-exam', name: 'RealExam', title: '真实考场' },
  { path: 'practice', name: 'Practice', title: '练习中心' },
  { path: 'special-practice', name: 'SpecialPractice', title: '专项练习' },
  { path: 'ranking', name: 'Ranking', title: '排行榜' },
  { path: 'setting', name: 'Setting', title: '系统设置' },
  { path: 'profile', name: 'Profile', title: '个人中心' },
  { path: 'account-settings', name: 'AccountSettings', title: '账号设置' },
]

const fullWindow: Screen[] = [
  { path: '/login', name: 'Login', title: '登录/注册' },
  { path: '/test/exam-login', name: 'ExamLogin', title: '考生登录' },
  { path: '/verify', name: 'Verify', title: '身份验证' },
  { path: '/check-info', name: 'CheckInfo', title: '信息校对' },
  { path: '/test-voice', name: 'TestVoice', title: '准备试音' },
  { path: '/test-audition', name: 'TestAudition', title: '试音' },
  { path: '/single-syllable', name: 'SingleSyllable', title: '读单音节字词' },
  { path: '/multi-syllable', name: 'MultiSyllable', title: '读多音节字词' },
  { path: '/read-essay', name: 'ReadEssay', title: '朗读短文' },
  { path: '/topic-speaking', name: 'TopicSpeaking', title: '命题说话' },
  { path: '/result', name: 'Result', title: '测试结果' },
  { path: '/answer-detail', name: 'AnswerDetail', title: '答题详情' },
  { path: '/test-record', name: 'TestRecord', title: '测试记录' },
]

function record(screen: Screen, files?: Record<string, LazyScreen>): RouteRecordRaw {
  return {
    path: screen.path,
    name: screen.name,
    component: screenFor(screen.name, files),
    meta: screen.title ? { title: screen.title } : {},
  }
}

// The addresses the desktop window (or a browser) may open the page on. They
// lead into the layout like "/", whose guard then picks sign-in or home.
export const ENTRY_PATHS = ['/index.html'] as const

export function buildRoutes(files?: Record<string, LazyScreen>): RouteRecordRaw[] {
  return [
    ...ENTRY_PATHS.map((path): RouteRecordRaw => ({ path, redirect: '/index' })),
    ...fullWindow.filter((s) => s.name === 'Login').map((s) => record(s, files)),
    {
      path: '/',
      name: 'LayoutRoot',
      component: () => import('../../learn/layout/MainLayout.vue'),
      redirect: '/index',
      children: [
        ...layoutChildren.map((s) => record(s, files)),
        { path: 'about', name: 'About', redirect: { path: '/setting', query: { tab: 'about' } } },
      ],
    },
    ...fullWindow.filter((s) => s.name !== 'Login').map((s) => record(s, files)),
    { path: '/:pathMatch(.*)*', name: 'NotFound', component: screenFor('NotFound', files), meta: { title: '页面未找到' } },
  ]
}

export const routes: RouteRecordRaw[] = buildRoutes()
