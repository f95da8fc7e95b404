// The user record this screen writes after reading "/personal/index". Unlike
// sign-in, a missing admission ticket leaves examId empty.
const pick = (...values: unknown[]): unknown => values.find((v) => v !== undefined && v !== null && v !== '') ?? ''

export function accountUserRecord(r: Record<string, unknown>, storedToken: string): Record<string, unknown> {
  return {
    name: pick(r.nickname, r.username, r.name),
    examId: pick(r.admission_ticket),
    mobile: pick(r.mobile),
    avatar: pick(r.avatar),
    username: pick(r.username),
    nickname: pick(r.nickname),
    userId: pick(r.id, r.user_id),
    token: pick(r.token, storedToken),
    ...r,
  }
}

/** The store fields a saved profile field changes at once. */
export function localProfileChange(field: 'nickname' | 'admission_ticket' | 'avatar', value: string): Record<string, unknown> {
  if (field === 'nickname') return { name: value }
  if (field === 'avatar') return { avatar: value }
  return { examId: String(value) }
}

/** The uploaded image's address: `url`, else `fullurl`. */
export function uploadedUrl(data: unknown): string {
  if (data === null || typeof data !== 'object') return ''
  const d = data as Record<string, unknown>
  const url = typeof d.url === 'string' && d.url ? d.url : typeof d.fullurl === 'string' ? d.fullurl : ''
  return url
}
