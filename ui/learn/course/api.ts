// Backend requests of the course screens.
import { post } from '@/core/http/client'

type Data = Record<string, unknown>

export const courseList = () => post<Data>('/practice/practiceCourse', { page: 1, limit: 20, type: '' })
export const courseDetail = (id: unknown) => post<Data>('/practice/PracticeDetail', { id, page: 1, limit: 20 })
