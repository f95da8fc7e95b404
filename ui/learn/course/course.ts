// Course cards and their update-time text.
import { isRecord } from '@/core/http/types'

export interface CourseCard {
  id: unknown
  title: string
  image: string
  tags: string
  introduction: string
  category_name: string
  weight: number
  visits: number
  totalnum: number
  isvideo: number
  update_time: number | ''
  hot: boolean
  fresh: boolean
  labels: string[]
}

const num = (v: unknown, fallback = 0): number => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : fallback)

export function toCourseCard(raw: unknown): CourseCard {
  const r = isRecord(raw) ? raw : {}
  const tags = typeof r.tags === 'string' ? r.tags : ''
  return {
    id: r.id,
    title: String(r.title ?? ''),
    image: String(r.image ?? ''),
    tags,
    introduction: String(r.introduction ?? ''),
    category_name: String(r.category_name ?? ''),
    weight: num(r.weight),
    visits: num(r.visits),
    totalnum: num(r.totalnum),
    isvideo: num(r.isvideo),
    update_time: r.update_time === undefined || r.update_time === null || r.update_time === '' ? '' : num(r.update_time),
    hot: tags.includes('推荐') || tags.includes('常考'),
    fresh: tags.includes('最新') || tags.includes('升级版'),
    labels: tags.split(',').filter(Boolean),
  }
}

export const kindText = (isvideo: number): string => (isvideo === 1 ? '视频' : isvideo === 2 ? '音频' : '课程')

export const cardLabel = (c: CourseCard): string => c.tags || c.category_name || '普通话'

export function updateTimeText(value: number | '', now = Date.now()): string {
  if (value === '') return ''
  const ms = value < 100_000_000_000 ? value * 1000 : value
  const days = Math.floor((now - ms) / 86_400_000)
  if (days <= 0) return '今天更新'
  if (days === 1) return '昨天更新'
  if (days < 7) return `${days}天前更新`
  if (days < 30) return `${Math.floor(days / 7)}周前更新`
  return new Date(ms).toLocaleDateString('zh-CN')
}
