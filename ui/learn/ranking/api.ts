import { post } from '@/core/http/client'
import { SITE_ORIGIN } from '@/core/config'

// Addressed absolutely, like the other record endpoints.
export const paperRecords = () =>
  post<{ items?: unknown; total?: number }>(`${SITE_ORIGIN}/pcapi/challenge/paperRecords`, { page: 1, limit: 50, desktop: true })
