// The one request for the signed-in learner's personal record (sign-in and
// the layout's refresh both use it).
import { post } from '../http/client'
import type { PersonalIndexData } from './personal'

export const personalIndex = () => post<PersonalIndexData>('/personal/index')
