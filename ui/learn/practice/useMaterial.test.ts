import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/core/feedback/toast', () => ({ toast: { error: vi.fn(), info: vi.fn(), warning: vi.fn(), success: vi.fn() } }))
vi.mock('./api', () => ({
  typeList: vi.fn(), pronounceList: vi.fn(), pronounceDetail: vi.fn(), paperList: vi.fn(), paperDetails: vi.fn(),
  fallibleList: vi.fn(), standardAudioOf: vi.fn(async () => ({ code: 0 })),
}))

import { toast } from '@/core/feedback/toast'
import * as api from './api'
import { usePracticeMaterial } from './useMaterial'

type Answer = { code: number; data?: unknown; msg?: string }
/** A request the test answers when it likes. */
function later() {
  let answer!: (a: Answer) => void
  let fail!: (e: Error) => void
  const promise = new Promise<Answer>((resolve, reject) => {
    answer = resolve
    fail = reject
  })
  return { promise, answer, fail }
}
const entry = (id: number, text: string) => ({ word: [{ text, pinyin: '' }], word_id: id })
const flush = () => new Promise((r) => setTimeout(r, 0))
const mocked = <T>(f: T) => f as unknown as ReturnType<typeof vi.fn>

describe('practice material loads', () => {
  beforeEach(() => vi.clearAllMocks())

  it('a late error-book answer of the previous category never replaces the groups shown, nor their word ids', async () => {
    const first = later()
    const second = later()
    mocked(api.fallibleList).mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    const m = usePracticeMaterial(() => undefined)
    const one = m.loadErrorBook(1)
    const two = m.loadErrorBook(2)
    second.answer({ code: 1, data: { lists: [entry(7, '朋友')] } })
    await two
    first.answer({ code: 1, data: { lists: [entry(1, '八'), entry(2, '不')] } })
    await one
    expect(m.errorCategory.value).toBe(2)
    expect(m.groups.value.flat(2).map((c) => c.text)).toEqual(['朋友'])
    expect(m.groupWordIds.value).toEqual(['7'])
    expect(m.loading.value).toBe(false)
  })

  it('an answer for the tab that was left never fills the new tab', async () => {
    const papers = later()
    mocked(api.paperList).mockReturnValueOnce(papers.promise)
    mocked(api.fallibleList).mockResolvedValueOnce({ code: 1, data: { lists: [entry(3, '山')] } })
    const m = usePracticeMaterial(() => undefined)
    const toRead = m.enterTab('read')
    await m.enterTab('error')
    papers.answer({ code: 1, data: { lists: [{ id: 9, title: 'p' }] } })
    await toRead
    expect(api.paperDetails).not.toHaveBeenCalled()
    expect(m.tab.value).toBe('error')
    expect(m.groups.value.flat(2).map((c) => c.text)).toEqual(['山'])
  })

  it.each([
    ['refused', async (m: ReturnType<typeof usePracticeMaterial>) => {
      mocked(api.pronounceList).mockResolvedValueOnce({ code: 0, msg: '不行' })
      await m.chooseType(2)
    }, '不行'],
    ['transport failure', async (m: ReturnType<typeof usePracticeMaterial>) => {
      mocked(api.pronounceList).mockRejectedValueOnce(new Error('offline'))
      await m.chooseType(2)
    }, 'offline'],
  ])('a failed type change (%s) keeps the type, the material and its judgements', async (_name, change, message) => {
    mocked(api.typeList).mockResolvedValueOnce({ code: 1, data: [{ id: 1, title: '声母' }, { id: 2, title: '韵母' }] })
    mocked(api.pronounceList).mockResolvedValueOnce({ code: 1, data: { lists: [{ sound: 'b', items: [{ id: 11, letter: 'b' }] }] } })
    mocked(api.pronounceDetail).mockResolvedValueOnce({ code: 1, data: { details: { monosyllable: { words: [{ text: '八', pinyin: 'bā' }] } } } })
    const cancel = vi.fn()
    const m = usePracticeMaterial(cancel)
    await m.loadTypes()
    m.groups.value[0]![0]![0]!.confidence_level = 1
    const before = m.groups.value
    await change(m)
    await flush()
    expect(toast.error).toHaveBeenCalledWith(message)
    expect(m.typeId.value).toBe(1)
    expect(m.itemId.value).toBe(11)
    expect(m.groups.value).toBe(before)
    expect(m.groups.value[0]![0]![0]!.confidence_level).toBe(1)
    expect(api.pronounceDetail).toHaveBeenCalledTimes(1)
    expect(cancel).toHaveBeenCalled()
  })

  it('a failed item-type change keeps the item type and the papers', async () => {
    mocked(api.paperList)
      .mockResolvedValueOnce({ code: 1, data: { lists: [{ id: 5, title: '一' }] } })
      .mockResolvedValueOnce({ code: 0, msg: 'x' })
    mocked(api.paperDetails).mockResolvedValue({ code: 1, data: { content: [{ content: [{ text: '天', pinyin: 'tiān' }], audio: '' }] } })
    const m = usePracticeMaterial(() => undefined)
    await m.enterTab('follow')
    await m.chooseItemType(2)
    expect(m.itemType.value).toBe(1)
    expect(m.papers.value.map((p) => p.id)).toEqual([5])
    expect(m.cells.value.flat().map((c) => c.text)).toEqual(['天'])
  })

  it('moving to another group asks the screen to cancel first', async () => {
    mocked(api.fallibleList).mockResolvedValueOnce({ code: 1, data: { lists: Array.from({ length: 25 }, (_, i) => entry(i + 1, '字')) } })
    const cancel = vi.fn()
    const m = usePracticeMaterial(cancel)
    await m.loadErrorBook(1)
    cancel.mockClear()
    m.moveTo(1)
    expect(cancel).toHaveBeenCalledTimes(1)
    expect(m.groupIndex.value).toBe(1)
    expect(m.groupWordIds.value[1]).toBe('21,22,23,24,25')
  })

  it('asks for the model audio of the group shown with its reference text, so it says the material\'s own pinyin', async () => {
    const toned = (id: number, text: string, pinyin: string) => ({ word: [{ text, pinyin }], word_id: id })
    mocked(api.fallibleList).mockResolvedValueOnce({ code: 1, data: { lists: [toned(1, '八', 'bā'), toned(2, '不', 'bù')] } })
    const m = usePracticeMaterial(() => undefined)
    await m.loadErrorBook(1)
    mocked(api.standardAudioOf).mockClear()
    await m.fetchStandardAudio()
    expect(api.standardAudioOf).toHaveBeenCalledWith('八不', 1, 0, '八(ba1) 不(bu4)')
  })
})

describe('today\'s review', () => {
  beforeEach(() => vi.clearAllMocks())

  it('asks for the due entries only and keeps the choice across category changes; a failure keeps both', async () => {
    mocked(api.fallibleList)
      .mockResolvedValueOnce({ code: 1, data: { lists: [entry(1, '八'), entry(2, '不')] } })
      .mockResolvedValueOnce({ code: 1, data: { lists: [entry(2, '不')] } })
      .mockResolvedValueOnce({ code: 0, msg: 'x' })
      .mockResolvedValueOnce({ code: 1, data: { lists: [] } })
    const m = usePracticeMaterial(() => undefined)
    await m.loadErrorBook(1, false)
    await m.loadErrorBook(1, true)
    expect(mocked(api.fallibleList).mock.calls.map((c) => c.slice(0, 2))).toEqual([[1, false], [1, true]])
    expect(m.reviewOnly.value).toBe(true)
    expect(m.groupWordIds.value).toEqual(['2'])
    await m.loadErrorBook(2)
    expect(m.errorCategory.value).toBe(1)
    expect(m.reviewOnly.value).toBe(true)
    expect(m.groupWordIds.value).toEqual(['2'])
    await m.loadErrorBook(2)
    expect(mocked(api.fallibleList).mock.calls.at(-1)!.slice(0, 2)).toEqual([2, true])
    expect(toast.info).toHaveBeenCalledWith('今天没有需要复习的易错记录')
  })
})
