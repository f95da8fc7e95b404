import { describe, expect, it } from 'vitest'
import { formatScore, gapToAbove, gapToFirst, myPlace, summarizeBoard, tierOf, toBoardEntry } from './ranking'

const entry = (user_id: unknown, score: number, total_score = score) => toBoardEntry({ id: 1, user_id, user_nickname: 'n', user_avatar: '', score, total_score })

describe('ranking figures', () => {
  it('averages total scores to one decimal and takes the first as highest', () => {
    expect(summarizeBoard([entry(1, 90), entry(2, 80), entry(3, 75)])).toEqual({ participants: 3, average: 81.7, highest: 90 })
    expect(summarizeBoard([])).toEqual({ participants: 0, average: 0, highest: 0 })
  })

  it('finds the learner by user id as text, 0 when absent', () => {
    const board = [entry('5', 90), entry(6, 80)]
    expect(myPlace(board, 5)).toBe(1)
    expect(myPlace(board, '6')).toBe(2)
    expect(myPlace(board, '')).toBe(0)
    expect(myPlace(board, 9)).toBe(0)
    expect(myPlace([], 5)).toBe(0)
  })

  it('rounds gaps up and never below 0', () => {
    const board = [entry(1, 95.5), entry(2, 92), entry(3, 91), entry(4, 90), entry(5, 90.5)]
    expect(gapToFirst(board, 3)).toBe(6)
    expect(gapToAbove(board, 3)).toBe(1)
    expect(gapToAbove(board, 4)).toBe(0)
    expect(gapToFirst(board, 0)).toBe(0)
  })

  it('shows whole scores as they are and others with one decimal; tiers by place', () => {
    expect(formatScore(78.25)).toBe('78.3')
    expect(formatScore(90)).toBe('90')
    expect([4, 10, 11, 30, 31].map(tierOf)).toEqual(['top10', 'top10', 'top30', 'top30', 'rest'])
  })
})
